// Does nothing: linked against the library like the command-line program,
// it shows what the shared libraries alone cost a run.
int main() { return 0; }
