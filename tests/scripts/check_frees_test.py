#!/usr/bin/env python3
"""The release calls scripts/check-frees.py finds in a source, the function
it names for each, and what it lets pass."""
import sys
import unittest

from script_test_support import TreeCase, load_script

check = load_script('check-frees.py', 'check_frees')

# (what, source, the (call, function) pairs reported)
SOURCES = [
    ('a free after a return that skips it',
     'int f(X509* c) {\n  if (!c) return 1;\n  X509_free(c);\n  return 0;\n}', [('X509_free', 'f')]),
    ('C buffers and the standard library\'s free',
     'void g(char* a, char* b) { free(a); std::free(b); }', [('free', 'g'), ('std::free', 'g')]),
    ('a stack freed with its members: the member release is only named',
     'void h(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }', [('sk_X509_pop_free', 'h')]),
    ('owned types only name the release',
     'using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;\nvoid k() { X509Ptr p(X509_new()); }', []),
    ('owned types of the project\'s own releases and the C library\'s',
     'using OwnedRecord = std::unique_ptr<ObfuscatedData, FreeWith<CSingletonObfuscationMgr::FreeObfuscatedData>>;\n'
     'using DirPtr = std::unique_ptr<DIR, FreeWith<closedir>>;', []),
    ('a deleter called by hand, braced or not',
     'void d(X509* a, X509* b)\n{\n  FreeWith<X509_free>{}(a);\n  FreeWith<&BIO_vfree>()(b);\n}',
     [('X509_free', 'd'), ('BIO_vfree', 'd')]),
    ('comments and texts',
     '// X509_free(c) at the end\n/* free(buffer); */\nvoid m() { log("OPENSSL_free(x)"); }', []),
    ('members of objects of our own',
     'void n(Pool& pool, Pool* p) { pool.free(1); p->buffer_free(2); }', []),
    ('declarations and definitions of a release',
     'extern "C" void rvd_free(void);\nvoid keypair_destroy(EVP_PKEY* key);\nstatic void my_free(void* p);', []),
    ('member functions, qualified and inline',
     'void CStore::Close() { BIO_free(m_bio); }\n'
     'class CBox {\n  void drop() { OPENSSL_free(m_p); }\n};',
     [('BIO_free', 'CStore::Close'), ('OPENSSL_free', 'CBox::drop')]),
    ('a deleter\'s call operator in an anonymous namespace',
     'namespace {\nstruct Deleter {\n  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }\n};\n}',
     [('X509_STORE_CTX_free', 'Deleter::operator()')]),
    ('a lambda and a block inside a function',
     'int p() {\n  auto drop = [](char* t) { free(t); };\n  if (1) { curl_free(q); }\n  return 0;\n}',
     [('free', 'p'), ('curl_free', 'p')]),
    ('a deleter type called by hand beside a plain release',
     'void e(X509* c, X509* d)\n{\n  X509Ptr::deleter_type{}(c);\n  X509_free(d);\n}',
     [('X509Ptr::deleter_type', 'e'), ('X509_free', 'e')]),
    ('an alias of a deleter called by hand',
     'void e(X509* c)\n{\n  using D = FreeWith<X509_free>;\n  D{}(c);\n  typedef D E;\n  E()(c);\n}',
     [('X509_free', 'e'), ('X509_free', 'e')]),
    ('a deleter class called by hand, and a pointer\'s deleter',
     'struct CtxFree {\n  void operator()(CTX* c) const { CTX_free(c); }\n};\n'
     'void e(CTX* c, CtxPtr& p)\n{\n  CtxFree{}(c);\n  p.get_deleter()(c);\n  CtxPtr q(c, CtxFree());\n}',
     [('CTX_free', 'CtxFree::operator()'), ('CTX_free', 'e'), ('get_deleter', 'e')]),
    ('streams closed by hand',
     'int s(const char* p)\n{\n  FILE* f = fopen(p, "r");\n  if (!f) return 1;\n  if (fgetc(f) < 0) { fclose(f); return 1; }\n'
     '  FILE* c = popen(p, "r");\n  return pclose(c);\n}',
     [('fclose', 's'), ('pclose', 's')]),
    ('the encryptor\'s release, on its object or not',
     'long t(IDataCrypt* crypt, CDataCrypt& own, char* a, char* b)\n{\n'
     '  crypt->CryptMemFree(a, true);\n  return own.CryptMemFree(b, true);\n}',
     [('CryptMemFree', 't'), ('CryptMemFree', 't')]),
    ('a table at file scope before a function',
     'const Row kRows[] = {{1, "a"}, {2, "b"}};\nvoid r() { X509_NAME_free(n); }', [('X509_NAME_free', 'r')]),
]


class HandFrees(unittest.TestCase):
    def test_sources(self):
        for what, text, expected in SOURCES:
            with self.subTest(what):
                found = [(r.name, r.function) for r in check.hand_frees(text)]
                self.assertEqual(expected, found)

    def test_lines(self):
        found = check.hand_frees('void f()\n{\n    X509_free(a);\n\n    free(b);\n}\n')
        self.assertEqual([3, 5], [r.line for r in found])

    def test_what_passes(self):
        # own: the call releases the function's parameter or a field of it.
        for what, path, function, own, passes in [
            ('an owned-type header', 'vpn/Common/Utility/OpenSSLPtr.h', 'FreeOpensslBytes', False, True),
            ('a libscep destroy function', 'vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_destroy', True,
             True),
            ('a libscep cleanup function', 'vpn/CommonCrypt/SCEP/libscep/net.cpp', 'http_reply_cleanup', True, True),
            ('a libscep destroy function releasing something else', 'vpn/CommonCrypt/SCEP/libscep/genutils.cpp',
             'keypair_destroy', False, False),
            ('a destroy function outside libscep', 'vpn/Api/Foo.cpp', 'foo_destroy', True, False),
            ('another libscep function', 'vpn/CommonCrypt/SCEP/libscep/net.cpp', 'send_msg', True, False),
            ('a listed exception', 'vpn/CommonCrypt/ObfuscationMgr.cpp', 'CObfuscationMgr::FreeObfuscatedData',
             False, True),
            ('another function of an excepted file', 'vpn/CommonCrypt/ObfuscationMgr.cpp', 'CObfuscationMgr::Load',
             False, False),
        ]:
            with self.subTest(what):
                release = check.Release(1, 'free', function, 'call', own)
                self.assertEqual(passes, check.sanctioned(path, release) is not None)

    def test_own_record(self):
        # The libscep destroy functions may release their parameter and its
        # fields, nothing else.
        found = check.hand_frees('void scep_box_destroy(scep_box* box, int n)\n{\n'
                                 '    sk_X509_pop_free(box->certs, X509_free);\n    free(box->a.b);\n    free(box);\n'
                                 '    BIO_free_all(g_bio);\n    free(box->list[n]);\n    X509_free(Peek(box));\n}')
        self.assertEqual([('sk_X509_pop_free', True), ('free', True), ('free', True), ('BIO_free_all', False),
                          ('free', False), ('X509_free', False)], [(r.name, r.own_record) for r in found])

    def test_every_exception_gives_its_reason(self):
        for key, reason in check.EXCEPTIONS.items():
            with self.subTest(key):
                self.assertGreater(len(reason.split()), 4)


class Tree(TreeCase):
    """check() over a small source tree of its own."""

    def setUp(self):
        super().setUp()
        self.saved = dict(check.EXCEPTIONS)

    def tearDown(self):
        check.EXCEPTIONS.clear()
        check.EXCEPTIONS.update(self.saved)

    def test_a_planted_free_is_reported_and_an_exception_lets_it_pass(self):
        self.write('vpn/Common/Utility/OpenSSLPtr.h', 'inline void FreeBytes(unsigned char* b) { OPENSSL_free(b); }')
        self.write('vpn/CommonCrypt/Planted.cpp', '#include <x>\nvoid Plant(BIO* b)\n{\n    BIO_free(b);\n}\n')
        self.write('vpn/Common/notes.txt', 'free(this)')
        complaints, _ = check.check(self.root)
        self.assertEqual(['vpn/CommonCrypt/Planted.cpp:4: BIO_free() in Plant'], complaints)

        check.EXCEPTIONS[('vpn/CommonCrypt/Planted.cpp', 'Plant')] = 'a reason given for the test'
        complaints, used = check.check(self.root)
        self.assertEqual([], complaints)
        self.assertEqual({('vpn/CommonCrypt/Planted.cpp', 'Plant')}, used)

    def test_planted_releases(self):
        # (what, path, source, complaints) in a tree of one source each.
        for what, path, text, expected in [
            ('a release behind a function-like macro', 'vpn/Api/Planted.cpp',
             '#define DROP_CERT(c) \\\n    X509_free(c)\nvoid Drop(X509* c) { DROP_CERT(c); }\n',
             ['vpn/Api/Planted.cpp:1: macro DROP_CERT releases with X509_free']),
            ('a macro naming a release', 'vpn/Api/Planted.cpp',
             '#define RELEASE_BYTES OPENSSL_free\nvoid Drop(unsigned char* b) { RELEASE_BYTES(b); }\n',
             ['vpn/Api/Planted.cpp:1: macro RELEASE_BYTES releases with OPENSSL_free']),
            ('release functions held in pointers', 'vpn/Api/Planted.cpp',
             'void (*drop)(void*) = OPENSSL_free;\nvoid Hold(X509* c)\n{\n    auto f = &X509_free;\n'
             '    Later(std::free);\n}\n',
             ['vpn/Api/Planted.cpp:1: OPENSSL_free named as a value in file scope',
              'vpn/Api/Planted.cpp:4: X509_free named as a value in Hold',
              'vpn/Api/Planted.cpp:5: std::free named as a value in Hold']),
            ('freeaddrinfo at an exit', 'vpn/CommonCrypt/SCEP/libscep/net_platform.cpp',
             'int scep_open_connection(const char* host)\n{\n    addrinfo* found = nullptr;\n'
             '    if (getaddrinfo(host, "80", nullptr, &found) != 0) return -1;\n    freeaddrinfo(found);\n'
             '    return 0;\n}\n',
             ['vpn/CommonCrypt/SCEP/libscep/net_platform.cpp:5: freeaddrinfo() in scep_open_connection']),
            ('freeifaddrs', 'vpn/Platform/Planted.cpp',
             'void List()\n{\n    ifaddrs* all = nullptr;\n    if (getifaddrs(&all) == 0) freeifaddrs(all);\n}\n',
             ['vpn/Platform/Planted.cpp:4: freeifaddrs() in List']),
            ('libxml2\'s releases', 'vpn/Common/Xml/Planted.cpp',
             'void Parse(xmlParserCtxtPtr c, xmlChar* t, xmlBufferPtr b)\n{\n    xmlFreeDoc(c->myDoc);\n'
             '    xmlFree(t);\n    xmlBufferFree(b);\n}\n',
             ['vpn/Common/Xml/Planted.cpp:3: xmlFreeDoc() in Parse', 'vpn/Common/Xml/Planted.cpp:4: xmlFree() in Parse',
              'vpn/Common/Xml/Planted.cpp:5: xmlBufferFree() in Parse']),
            ('a libscep destroy function releasing more than its record', 'vpn/CommonCrypt/SCEP/libscep/genutils.cpp',
             'void keypair_destroy(EVP_PKEY* key)\n{\n    BIO_free_all(g_bio);\n    EVP_PKEY_free(key);\n}\n',
             ['vpn/CommonCrypt/SCEP/libscep/genutils.cpp:3: BIO_free_all() in keypair_destroy']),
            ('a constructor with braced member initializers', 'vpn/Api/Planted.cpp',
             'CStore::CStore() : m_bio{nullptr}, m_names{}\n{\n    BIO_free(m_old);\n}\n'
             'class CBox {\n    CBox() : CBase{1} { free(m_p); }\n};\n',
             ['vpn/Api/Planted.cpp:3: BIO_free() in CStore::CStore', 'vpn/Api/Planted.cpp:6: free() in CBox::CBox']),
            ('a token-pasted release in a macro', 'vpn/Api/Planted.cpp',
             '#define RELEASE_OF(T, p) T##_free(p)\nvoid Drop(X509* c) { RELEASE_OF(X509, c); }\n',
             ['vpn/Api/Planted.cpp:1: macro RELEASE_OF releases with T_free']),
            ('a deleter called by hand', 'vpn/CommonCrypt/Planted.cpp',
             'void Drop(X509* c)\n{\n    FreeWith<X509_free>{}(c);\n}\n',
             ['vpn/CommonCrypt/Planted.cpp:3: X509_free() in Drop']),
            ('the project\'s own releases called by hand', 'vpn/CommonCrypt/Planted.cpp',
             'long Seal(ObfuscatedData* record, STACK_OF(X509)* chain, STACK_OF(X509)* copies)\n{\n'
             '    FreeX509StackAndCertificates(chain);\n    COpenSSLCertUtils::FreeX509Stack(copies);\n'
             '    CSingletonObfuscationMgr::FreeObfuscatedData(record);\n    return 0;\n}\n',
             ['vpn/CommonCrypt/Planted.cpp:3: FreeX509StackAndCertificates() in Seal',
              'vpn/CommonCrypt/Planted.cpp:4: COpenSSLCertUtils::FreeX509Stack() in Seal',
              'vpn/CommonCrypt/Planted.cpp:5: CSingletonObfuscationMgr::FreeObfuscatedData() in Seal']),
            ('releases of the C library, libcurl and OpenSSL without _free', 'vpn/Platform/Planted.cpp',
             'void List(DIR* dir, CURL* curl, BIO* bio)\n{\n    closedir(dir);\n    curl_easy_cleanup(curl);\n'
             '    BIO_vfree(bio);\n}\n',
             ['vpn/Platform/Planted.cpp:3: closedir() in List',
              'vpn/Platform/Planted.cpp:4: curl_easy_cleanup() in List',
              'vpn/Platform/Planted.cpp:5: BIO_vfree() in List']),
            ('a deleter type called by hand', 'vpn/CommonCrypt/Planted.cpp',
             'void Drop(X509* c, X509* d)\n{\n    X509Ptr::deleter_type{}(c);\n    X509_free(d);\n}\n',
             ['vpn/CommonCrypt/Planted.cpp:3: X509Ptr::deleter_type() in Drop',
              'vpn/CommonCrypt/Planted.cpp:4: X509_free() in Drop']),
            ('an alias of a deleter called by hand', 'vpn/CommonCrypt/Planted.cpp',
             'void Drop(X509* c, X509* d)\n{\n    using D = FreeWith<X509_free>;\n    D{}(c);\n    X509_free(d);\n}\n',
             ['vpn/CommonCrypt/Planted.cpp:4: X509_free() in Drop',
              'vpn/CommonCrypt/Planted.cpp:5: X509_free() in Drop']),
            ('fclose at an early exit', 'vpn/Common/Planted.cpp',
             'long Read(const char* path, X509* c)\n{\n    FILE* file = fopen(path, "rbe");\n'
             '    if (fgetc(file) < 0) {\n        fclose(file);\n        return 1;\n    }\n    X509_free(c);\n'
             '    return 0;\n}\n',
             ['vpn/Common/Planted.cpp:5: fclose() in Read', 'vpn/Common/Planted.cpp:8: X509_free() in Read']),
            ('pclose of a command\'s output', 'vpn/Common/Planted.cpp',
             'int Run(const char* command)\n{\n    FILE* pipe = popen(command, "re");\n    return pclose(pipe);\n}\n',
             ['vpn/Common/Planted.cpp:4: pclose() in Run']),
            ('the encryptor\'s release called on it', 'vpn/Api/Planted.cpp',
             'long Seal(IDataCrypt* crypt, unsigned char* sealed, X509* c)\n{\n    crypt->CryptMemFree(sealed, true);\n'
             '    X509_free(c);\n    return 0;\n}\n',
             ['vpn/Api/Planted.cpp:3: CryptMemFree() in Seal', 'vpn/Api/Planted.cpp:4: X509_free() in Seal']),
            ('a release in an .inl file', 'vpn/Common/Planted.inl',
             'inline void Drop(char* text) { free(text); }\n', ['vpn/Common/Planted.inl:1: free() in Drop']),
            ('macros and pointers in an owned-type header', 'vpn/Common/Utility/FreeWith.h',
             '#define FREE_TEXT free\ninline void (*kDrop)(void*) = &free;\n', []),
        ]:
            with self.subTest(what):
                with self.planted(path, text):
                    complaints, _ = check.check(self.root)
                self.assertEqual(expected, complaints)

    def test_a_class_s_own_release_member_is_not_counted(self):
        # Declared in a header, called bare in the class's source: the
        # member releases what its object handed out, as pool.free() does;
        # a static release of the same class is a named release like any.
        self.write('vpn/CommonCrypt/Store.h',
                   'class CStore {\npublic:\n    size_t FreeCertList(std::list<CCert*>& certs) const;\n'
                   '    virtual long FreeProperties(CERT_PROPERTIES*& p) = 0;\n'
                   '    static void FreeX509Stack(STACK_OF(X509) * &stack);\n};\n')
        self.write('vpn/CommonCrypt/Store.cpp',
                   'long CStore::Chain(STACK_OF(X509)* s)\n{\n    std::list<CCert*> chain;\n'
                   '    FreeCertList(chain);\n    FreeProperties(m_props);\n    FreeX509Stack(s);\n    return 0;\n}\n')
        complaints, _ = check.check(self.root)
        self.assertEqual(['vpn/CommonCrypt/Store.cpp:6: FreeX509Stack() in CStore::Chain'], complaints)

    def test_a_member_named_as_a_release_hides_no_other_call(self):
        # A class's own free or X509_free exempts its own calls only; a
        # derived class calls its base's bare or qualified.
        self.write('vpn/Common/Pool.h',
                   'class CPool {\npublic:\n    void free(void* p);\n    void X509_free(X509* c);\n'
                   '    size_t FreeCertList(std::list<CCert*>& certs) const;\n};\n'
                   'class CFilePool final : public CPool {\n    void Drain();\n};\n')
        self.write('vpn/Common/Pool.cpp',
                   'void CPool::Drain(void* p) { free(p); }\n'
                   'void CFilePool::Drain(std::list<CCert*>& l) { FreeCertList(l); CPool::free(m_p); }\n'
                   'void Other(char* p, X509* c)\n{\n    free(p);\n    X509_free(c);\n}\n'
                   'void COther::Run(std::list<CCert*>& l) { FreeCertList(l); }\n')
        complaints, _ = check.check(self.root)
        self.assertEqual(['vpn/Common/Pool.cpp:5: free() in Other', 'vpn/Common/Pool.cpp:6: X509_free() in Other',
                          'vpn/Common/Pool.cpp:8: FreeCertList() in COther::Run'], complaints)

    def test_a_deleter_declared_elsewhere_called_by_hand(self):
        self.write('vpn/Common/Utility/OpenSSLPtr.h',
                   'using X509Free = FreeWith<X509_free>;\n'
                   'struct StoreFree {\n    void operator()(X509_STORE* s) const { X509_STORE_free(s); }\n};\n')
        self.write('vpn/Common/Drop.cpp',
                   'void Drop(X509* c, X509_STORE* s)\n{\n    X509Free{}(c);\n    StoreFree()(s);\n'
                   '    StorePtr kept(s, StoreFree{});\n}\n')
        complaints, _ = check.check(self.root)
        self.assertEqual(['vpn/Common/Drop.cpp:3: X509_free() in Drop',
                          'vpn/Common/Drop.cpp:4: X509_STORE_free() in Drop'], complaints)

    def test_an_exception_with_nothing_left_to_excuse_is_unused(self):
        self.write('vpn/CommonCrypt/Clean.cpp', 'void Clean() { X509Ptr p; }\n')
        check.EXCEPTIONS[('vpn/CommonCrypt/Clean.cpp', 'Clean')] = 'a reason given for the test'
        complaints, used = check.check(self.root)
        self.assertEqual([], complaints)
        self.assertNotIn(('vpn/CommonCrypt/Clean.cpp', 'Clean'), used)


if __name__ == '__main__':
    unittest.main(verbosity=1, argv=sys.argv[:1])
