/* A tiny shared library for the dynamic-library holder's tests, built twice
   under two names with a different answer. */
#ifndef TEST_MODULE_ANSWER
#error "TEST_MODULE_ANSWER must be defined"
#endif

int test_module_answer(void) { return TEST_MODULE_ANSWER; }
