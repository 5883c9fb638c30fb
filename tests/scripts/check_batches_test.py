#!/usr/bin/env python3
"""The file-scope names scripts/check-batches.py finds: two sources side by
side, and whether they may share a batch."""
import os
import sys
import tempfile
import unittest

from script_test_support import load_script

check = load_script('check-batches.py', 'check_batches')

# (what, first source, second source, the names they share)
PAIRS = [
    ('a constant in an anonymous namespace',
     'namespace {\nconst int kLimit = 1;\n}', 'namespace {\nconstexpr int kLimit = 2;\n}', ['kLimit']),
    ('static functions the compiler takes for overloads',
     'static bool startsWith(const char* a, const char* b) { return a == b; }',
     'static bool startsWith(const std::string& a) { return a.empty(); }', ['startsWith']),
    ('constants at global and in an anonymous namespace',
     'const char* const kName = "a";', 'namespace {\nconst char kName[] = "a";\n}', ['kName']),
    ('a type, an alias and an enumerator',
     'namespace {\nstruct Entry { int a; };\ntypedef int Count;\nenum { kFirst };\n}',
     'struct Entry { long b; };\nusing Count = long;\nenum Order { kFirst, kSecond };', ['Count', 'Entry', 'kFirst']),
    ('a table declared after its anonymous type',
     'static const struct {\n  int bit;\n} kLadder[] = {{1}, {2}};', 'namespace {\nint kLadder[2];\n}', ['kLadder']),
    ('a lambda held in a constant',
     'namespace {\nconst auto kLess = [](int a, int b) { return a < b; };\n}',
     'namespace {\nbool kLess(int a) { return a; }\n}', ['kLess']),
    ('identical macros', '#define LOG_TAG "vpn"', '#define LOG_TAG "vpn"', ['macro LOG_TAG']),
    ('a macro the first source undefines again',
     '#define CHECK_STEP(x) x\nint f() { return CHECK_STEP(1); }\n#undef CHECK_STEP', '#define CHECK_STEP(x) (x)', []),
    ('a using-declaration and a definition of its own',
     'using certtest::Bytes;', 'namespace {\ntypedef std::vector<unsigned char> Bytes;\n}',
     ['using certtest::Bytes at file scope']),
    ('the same using-declaration', 'using certtest::Pki;', 'using certtest::Pki;',
     ['using certtest::Pki at file scope'] * 2),
    ('the same name in two named namespaces',
     'namespace Platform {\nnamespace {\nint Put() { return 0; }\n}\n}', 'namespace Store {\nstatic int Put() { return 1; }\n}', []),
    ('a name of a named namespace and of the global one',
     'namespace Platform {\nconst int kSize = 1;\n}', 'namespace {\nconst int kSize = 2;\n}', []),
    ('declarations whose definitions live elsewhere',
     'extern const int kShared;\nclass CFoo;\nint Helper(int a);\nvoid CFoo::run() {}',
     'extern const int kShared;\nclass CFoo;\nint Helper(int a);\nvoid CFoo::stop() { static int calls = 0; }', []),
    ('members and locals',
     'class A {\n  static const int kMax = 1;\n  void f();\n};\nvoid g() { const int kMax = 2; }',
     'struct B {\n  static int kMax;\n};\nint h() { static int kMax = 3; return kMax; }', []),
    ('scoped enumerators', 'enum class Mode { Fast };', 'enum class Speed : int { Fast };', []),
    ('test macros and printers',
     'namespace {\nstruct Case {};\nvoid PrintTo(const Case&, std::ostream*) {}\nTEST(Suite, One) { int kLocal = 1; }\n'
     'INSTANTIATE_TEST_SUITE_P(All, Param, ::testing::Values(1));\n}',
     'namespace {\nstruct Row {};\nvoid PrintTo(const Row&, std::ostream*) {}\nTEST(Suite, Two) { int kLocal = 2; }\n}', []),
    ('braces inside texts and comments',
     'namespace {\nconst char* kOpen = "{";\n// }\nconst char* kRaw = R"x(}")x";\nchar kBrace = \'}\';\nint kAfter = 1;\n}',
     'namespace {\n/* { */\nint kAfter = 2;\n}', ['kAfter']),
    ('attributes and templates',
     'namespace {\n[[maybe_unused]] int kFlag = 0;\ntemplate <typename T>\nT Twice(T t) { return t + t; }\n}',
     'static __attribute__((unused)) int kFlag = 1;\ntemplate <class T, int N = (1 > 0)>\nstatic T Twice(T t);', ['Twice', 'kFlag']),
]


class SharedNames(unittest.TestCase):
    def test_pairs(self):
        for what, first, second, expected in PAIRS:
            with self.subTest(what):
                found = check.shared_names([('first.cpp', check.scan(first)), ('second.cpp', check.scan(second))])
                self.assertEqual(expected, sorted(label for label, _ in found))

    def test_using_at_file_scope(self):
        # A using-directive or a using-declaration outside a function or a
        # class reaches every later source of the batch.
        for what, text, reported in [
            ('a directive, global', 'using namespace std;', ['using namespace std at file scope']),
            ('a directive in an anonymous namespace', 'namespace {\nusing namespace std;\n}',
             ['using namespace std at file scope']),
            ('a directive in a function', 'void f() { using namespace std; }', []),
            ('a declaration, global', 'using std::min;', ['using std::min at file scope']),
            ('a declaration from the global namespace', 'using ::testing::Values;',
             ['using ::testing::Values at file scope']),
            ('a declaration in an anonymous namespace', 'namespace {\nusing Platform::OSStatus;\n}',
             ['using Platform::OSStatus at file scope']),
            ('a declaration in a named namespace', 'namespace store {\nusing std::min;\n}',
             ['using std::min at file scope']),
            ('a declaration of a type', 'using typename Base::Item;', ['using Base::Item at file scope']),
            ('a declaration after a macro with no semicolon', 'REGISTER_STORE(Keychain)\nusing std::min;',
             ['using std::min at file scope']),
            ('a declaration after a macro whose arguments span lines',
             'REGISTER_STORE(Keychain,\n  1)\nusing std::min;', ['using std::min at file scope']),
            ('a declaration on the line of a macro with no semicolon', 'REGISTER_STORE(Keychain) using std::min;',
             ['using std::min at file scope']),
            ('a declaration on the line of a macro with no arguments', 'STORE_TAG using std::min;\nint a;',
             ['using std::min at file scope']),
            ('a macro that writes a declaration', '#define USE_MIN using std::min;\nUSE_MIN',
             ['using std::min (in macro USE_MIN) at file scope']),
            ('a macro that writes a directive', '#define USE_ALL(n) \\\n    using namespace n;\nUSE_ALL(std)',
             ['using namespace n (in macro USE_ALL) at file scope']),
            ('a macro that writes an alias', '#define COUNT_TYPE(T) using Count = T;\nCOUNT_TYPE(long)', []),
            ('a declaration in a function', 'int f(int a) { using std::min; return min(a, 1); }', []),
            ('a declaration in a class', 'class B : public A {\n  using A::A;\n  using A::run;\n};', []),
            ('an alias', 'using Count = long;', []),
        ]:
            with self.subTest(what):
                found = check.shared_names([('one.cpp', check.scan(text))])
                self.assertEqual(reported, [label for label, _ in found])

    def test_a_source_it_cannot_follow_is_refused(self):
        for text in ['namespace {\nint a;\n', 'int f() { return 1; }\n}']:
            with self.subTest(text):
                with self.assertRaises(ValueError):
                    check.scan(text)


def plant(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w') as f:
        f.write(text)


class LooseUsings(unittest.TestCase):
    """loose_usings() over a small tree of its own: headers, benchmarks and
    fuzz targets, which no batch covers."""

    def test_planted(self):
        # (what, path, text, the (line, name) pairs reported)
        for what, path, text, expected in [
            ('a using-declaration in a header under tests/', 'tests/support/Planted.h',
             '#pragma once\nnamespace {\n}\nusing std::min;\n', [(4, 'std::min')]),
            ('a using-declaration in a named namespace of a header under vpn/', 'vpn/Common/Planted.h',
             'namespace store {\nusing std::min;\n}\n', [(2, 'std::min')]),
            ('a using-directive in a header', 'vpn/Api/Planted.hpp', 'using namespace std;\n', [(1, 'namespace std')]),
            ('a using-declaration in an .inl file', 'vpn/Common/Planted.inl', 'using std::min;\n', [(1, 'std::min')]),
            ('a using-declaration after a macro with no semicolon', 'tests/support/Planted.h',
             '#pragma once\nDECLARE_SUITE_TAG(store)\nusing std::min;\n', [(3, 'std::min')]),
            ('a using-declaration on the line of a macro', 'tests/support/Planted.h',
             '#pragma once\nDECLARE_SUITE_TAG(store) using std::min;\n', [(2, 'std::min')]),
            ('a #define that writes a using-declaration', 'vpn/Common/Planted.h',
             '#pragma once\n#define USE_MIN using std::min;\nUSE_MIN\n', [(2, 'std::min (in macro USE_MIN)')]),
            ('a benchmark\'s source', 'bench/Planted_bench.cpp',
             'using benchpair::Message;\nint main() { return 0; }\n', [(1, 'benchpair::Message')]),
            ('a fuzz target and its support header', 'fuzz/support/Planted.h',
             'namespace fuzzsupport {\nusing ::testing::Values;\n}\n', [(2, '::testing::Values')]),
            ('a header\'s class and inline function', 'vpn/Api/Planted.h',
             'class B : public A {\n  using A::run;\n};\ninline int f(int a) { using std::min; return min(a, 1); }\n'
             'using Count = long;\n', []),
            ('a source of a batched target, which the batches judge', 'tests/Api/Planted_test.cpp',
             'using std::min;\n', []),
        ]:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                plant(root, path, text)
                self.assertEqual([(path, line, name) for line, name in expected], check.loose_usings(root))

    def test_a_header_it_cannot_follow_names_itself(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, 'tests/support/Open.h', 'namespace {\nint a;\n')
            with self.assertRaisesRegex(ValueError, 'tests/support/Open.h'):
                check.loose_usings(root)


if __name__ == '__main__':
    unittest.main(verbosity=1, argv=sys.argv[:1])
