#!/usr/bin/env python3
"""Checks that the library releases OpenSSL objects, libxml2 objects, C
buffers and streams and the encryptor's buffers through their owned types
(Common/Utility/OpenSSLPtr.h, LibXmlPtr.h, FilePtr.h, the aliases beside
FreeWith and CommonCrypt/IDataCrypt.h's CryptBuffer), never by a call
written at the end of a path: a return added above such a call leaks, and
the sanitizer build sees the leak only on a path some test walks.

Every use of a release function under vpn/ (free(), std::free(), any
function whose name ends in _free or _free_all: X509_free, OPENSSL_free,
sk_X509_pop_free, curl_slist_free_all ..., freeaddrinfo, freeifaddrs,
closedir, fclose, pclose, curl_easy_cleanup, BIO_vfree, libxml2's xmlFree,
xmlFree* and xml*Free, the project's own releases named Free*:
FreeObfuscatedData, FreeX509Stack, FreeX509StackAndCertificates ..., and the
encryptor's CryptMemFree, counted on its object too) is reported: a call,
the function named as a value (a pointer to it, called later), a macro whose
replacement calls or names it (token pasting included: T##_free), and a
deleter called by hand: FreeWith<X509_free>{}(c), X509Ptr::deleter_type{}(c),
p.get_deleter()(c), a class whose call operator releases (StoreCtxFree{}(c))
and any alias of these (using D = FreeWith<X509_free>; D{}(c)).
FreeWith<X509_free> and a member release handed to a release call
(sk_X509_pop_free(s, X509_free)) only name it. A class's own release member
(CCertStore::FreeCertList, CCertificate::FreeProperties: a release declared
in a class and not static) releases what its object handed out: it is not
counted where called on an object (pool.free()), through its class
(CCertStore::FreeCertList) or bare inside the class or one derived from it;
anywhere else its name is a release like any (a class's own free hides no
free(p) of another function).
A release passes where it is
- in an owned-type header (OWNED_TYPE_HEADERS), or
- the SCEP library's own release of one of its records: a call in a
  function of vpn/CommonCrypt/SCEP/libscep/ named *_destroy or *_cleanup
  whose argument is the function's parameter or a field of it, or
- in a function listed in EXCEPTIONS, with the reason it stays.
An exception that no longer matches a call is reported too, so the list
does not outlive what it excuses.

  scripts/check-frees.py [source folder]
"""
import collections
import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('check_batches', os.path.join(HERE, 'check-batches.py'))
_batches = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_batches)
tokenize = _batches.tokenize

OWNED_TYPE_HEADERS = {
    'vpn/Common/Utility/FilePtr.h',
    'vpn/Common/Utility/FreeWith.h',
    'vpn/Common/Utility/LibXmlPtr.h',
    'vpn/Common/Utility/OpenSSLPtr.h',
    'vpn/CommonCrypt/IDataCrypt.h',
}

LIBSCEP = 'vpn/CommonCrypt/SCEP/libscep/'
LIBSCEP_RELEASE = re.compile(r'(^|::)\w+_(destroy|cleanup)$')

# (source, function) -> why its release stays a call of its own.
_SCEP_FIELD = 'replaces a field of the SCEP library\'s C record; the record\'s destroy function releases the last value'
_GETTEXT = 'the message catalogue keeps C records behind its C interface, released where they are replaced'
_RECORDS = 'the named release of the records the manager hands out'
_LENGTH_WORD = 'releases a buffer that carries its length in a hidden word in front, wiping first where asked'
_RVD_ENTRY = 'the posture library\'s release entry point is a pointer looked up in it, checked and forgotten with it'
EXCEPTIONS = {
    ('vpn/Api/ConnectMgrPostureModule.cpp', 'ConnectMgr::freeRvdApi'):
        'the posture library releases its own state through the entry point it exports',
    ('vpn/Api/ConnectMgrPostureModule.cpp', 'ConnectMgr::doRvdApiLaunch'): _RVD_ENTRY,
    ('vpn/Api/ConnectMgrPostureModule.cpp', 'ConnectMgrPostureModule::forgetRvdEntryPoints'): _RVD_ENTRY,
    ('vpn/Api/ConnectMgrPostureModule.cpp', 'ConnectMgrPostureModule::loadRvdLibrary'): _RVD_ENTRY,
    ('vpn/Common/IP/CurlShared.cpp', 'FreeWiped'):
        'wipes the cookie values before libcurl frees the list, which SetCookiesAside hands out bare',
    ('vpn/Common/Utility/FreeCallback.cpp', 'free_callback'):
        'the release function handed to libcurl: it wipes each block before freeing it',
    ('vpn/Common/i18n/gettext/gettext.cpp', 'resetCatalogue'): _GETTEXT,
    ('vpn/Common/i18n/gettext/gettext.cpp', 'dcngettext'): _GETTEXT,
    ('vpn/Common/i18n/gettext/gettext.cpp', 'resetForTesting'): _GETTEXT,
    ('vpn/CommonCrypt/Certificates/CertHelper.cpp', 'StoreCtxFree::operator()'):
        'the deleter of StoreCtxPtr: the context\'s certificate copies go before it',
    ('vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp', 'COpenSSLCertUtils::FreeX509Stack'):
        'the named release of a certificate stack handed out through a raw pointer',
    ('vpn/CommonCrypt/DataCrypt.cpp', 'CDataCrypt::CryptMemFree'): _LENGTH_WORD,
    ('vpn/CommonCrypt/DataCrypt.cpp', 'LengthWordFree::operator()'): _LENGTH_WORD,
    ('vpn/CommonCrypt/ObfuscationMgr.cpp', 'CObfuscationMgr::FreeObfuscatedData'): _RECORDS,
    ('vpn/CommonCrypt/SCEP/libscep/pkcs7.cpp', 'pkcs7_wrap_data'):
        'replaces the caller\'s buffer of an earlier wrap, which the request record holds',
    ('vpn/CommonCrypt/SCEP/libscep/pkcs7.cpp', 'ReadSuccessReply'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'CopyText'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'FreeSecretText'):
        'wipes a secret field of the SCEP library\'s request record before freeing it',
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p10_challenge_password_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p7_siginfo_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p7_transid_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p10_request_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p10_subject_x509_name_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep_peer.cpp', 'Replace'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep_peer.cpp', 'scep_peer_proxy_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep_peer.cpp', 'FreeSecret'):
        'wipes a secret field of the SCEP library\'s peer record before freeing it',
    ('vpn/CommonCrypt/SingletonObfuscationMgr.cpp', 'CSingletonObfuscationMgr::FreeObfuscatedData'): _RECORDS,
}

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inl', '.ipp', '.mm')
# The release functions: free(), every *_free and *_free_all of OpenSSL and
# libcurl, the C library's, libcurl's, OpenSSL's and libxml2's releases that
# do not follow that naming (freeaddrinfo, freeifaddrs, closedir,
# curl_easy_cleanup, BIO_vfree, xmlFree, xmlFreeDoc, xmlBufferFree ...), and
# the project's own named releases (FreeObfuscatedData, FreeX509Stack,
# FreeWithLength ...; FreeWith is the owned type's deleter, not a release),
# the C library's stream closes (fclose, pclose) and the encryptor's
# CryptMemFree.
RELEASE = re.compile(r'(?:\w+_)?free(?:_all)?$|freeaddrinfo$|freeifaddrs$|closedir$|fclose$|pclose$'
                     r'|curl_easy_cleanup$|BIO_vfree$|xmlFree\w*$|xml\w+Free$|Free(?!With$)[A-Z]\w*$|CryptMemFree$')
# Releases that are members of an object not our own, counted when called on
# it too: the encryptor's release of the buffers it handed out.
OBJECT_RELEASES = {'CryptMemFree'}
# Words before a name that make it a call or a value rather than a declaration.
CALL_CONTEXT = {'return', 'else', 'do', 'case', 'throw', 'co_return'}
DEFINE = re.compile(r'#\s*define\s+(\w+)(\([^)]*\))?(.*)$', re.S)

# One release found in a source. how: 'call' (X509_free(c)), 'value' (the
# function named where it is not called: a pointer to it) or 'macro' (a
# macro whose replacement calls or names it; function is the macro's name).
# own_record: the call releases a parameter of its function, or a field of
# one (the libscep destroy functions may release only those).
Release = collections.namedtuple('Release', 'line name function how own_record')


class Function:
    __slots__ = ('name', 'params')

    def __init__(self, name, params):
        self.name = name
        self.params = params


OUTSIDE = Function('', frozenset())


def function_scopes(toks, braces=None, classes=None):
    """For each token, the Function it lies in (OUTSIDE for none): its name,
    qualified by its class (CFoo::run, Deleter::operator()), and the names of
    its parameters. A list given as braces receives, for each token, the
    kind of the innermost brace open around it ('' at file scope); one given
    as classes, the name of the innermost class around it ('' for none)."""
    scopes = [OUTSIDE] * len(toks)
    stack = []  # (kind, Function) per open brace: 'ns', 'class', 'fn', 'block', 'init'
    head_start = 0
    for k, tok in enumerate(toks):
        t = tok.text
        inside = next((fn for kind, fn in reversed(stack) if kind == 'fn'), OUTSIDE)
        scopes[k] = inside
        if braces is not None:
            braces.append(stack[-1][0] if stack else '')
        if classes is not None:
            classes.append(next((fn.name for kind, fn in reversed(stack) if kind == 'class'), ''))
        if tok.kind == 'pp':
            continue
        if t in (';', '}'):
            if t == '}' and stack:
                kind, _ = stack.pop()
                if kind == 'init':
                    continue  # the constructor's head goes on to its body
            head_start = k + 1
            continue
        if t != '{':
            continue
        head = [h for h in toks[head_start:k] if h.kind != 'pp']
        texts = [h.text for h in head]
        if not inside.name and member_initializer(head):
            # m_a{1} in a constructor's initializer list: the tokens up to
            # the body still name the constructor.
            stack.append(('init', OUTSIDE))
            continue
        head_start = k + 1
        if inside.name:
            stack.append(('block', OUTSIDE))
        elif 'namespace' in texts or (texts[:1] == ['extern'] and len(texts) == 2):
            stack.append(('ns', OUTSIDE))
        elif '=' in texts or '(' not in texts:
            kind = 'block'
            for key in ('class', 'struct', 'union'):
                if key in texts and '=' not in texts:
                    at = texts.index(key)
                    ids = [h for h in head[at + 1:] if h.kind == 'id' and h.text not in ('final',)]
                    stack.append(('class', Function(ids[0].text if ids else '', frozenset())))
                    break
            else:
                stack.append((kind, OUTSIDE))
        else:
            stack.append(('fn', Function(function_name(head, stack), parameters(head))))
    return scopes


def member_initializer(head):
    """Whether a brace after head opens a member's initializer in a
    constructor's list (CFoo() : m_a{1}, Base{}) rather than its body."""
    if not head or head[-1].kind != 'id' and head[-1].text != '>':
        return False
    depth = 0
    for k, h in enumerate(head):
        if h.text in '([{':
            depth += 1
        elif h.text in ')]}':
            depth -= 1
        elif depth == 0 and h.text == ':' and k and head[k - 1].text in (')', 'noexcept', 'override', 'const'):
            return True
    return False


def parameters(head):
    """The names of the parameters in a function's head."""
    at = [h.text for h in head].index('(')
    if at >= 1 and head[at - 1].text == 'operator':
        at = [h.text for h in head].index('(', at + 1)
    end = _batches.skip_group(head, at)
    names = set()
    for part in _batches.split_top(head[at + 1:end - 1], ','):
        name = _batches.declared_name(part)
        if name is not None:
            names.add(name.text)
    return frozenset(names)


def function_name(head, stack):
    texts = [h.text for h in head]
    at = texts.index('(')
    if at >= 2 and texts[at - 1] == ')' or (at >= 1 and texts[at - 1] == 'operator'):
        # operator()(...): the first parenthesis is the operator's name.
        at = texts.index('operator') if 'operator' in texts else at
        name = 'operator()'
        k = at - 1
    else:
        name = texts[at - 1] if at else ''
        k = at - 2
    while k >= 1 and texts[k] == '::':
        name = texts[k - 1] + '::' + name
        k -= 2
    enclosing = [fn.name for kind, fn in stack if kind == 'class' and fn.name]
    if enclosing and '::' not in name:
        name = '::'.join(enclosing) + '::' + name
    return name


def pasted_names(toks):
    """The names of a macro's replacement, with the pieces that ## joins
    taken together: T ## _free gives T_free."""
    names = []
    for k, tok in enumerate(toks):
        if tok.kind != 'id':
            continue
        if k >= 2 and toks[k - 1].text == '#' and toks[k - 2].text == '#' and names:
            names[-1] += tok.text
        else:
            names.append(tok.text)
    return names


def releases_in_macros(toks):
    """A Release for each #define whose replacement calls or names a
    release function: DROP_CERT(c) X509_free(c), RELEASE_BYTES OPENSSL_free,
    RELEASE_OF(T, p) T##_free(p). A macro belongs to no class: a member's
    name in it is counted as any release's."""
    found = []
    for tok in toks:
        m = DEFINE.match(tok.text) if tok.kind == 'pp' else None
        if m is None:
            continue
        named = [n for n in pasted_names(tokenize(m.group(3))) if RELEASE.match(n)]
        if named:
            found.append(Release(tok.line, named[0], 'macro ' + m.group(1), 'macro', False))
    return found


ACCESS = ('public', 'private', 'protected')


def member_releases(text):
    """(class, name) for each release function a source declares as a member
    of a class that is not static: a class's own release of what it handed
    out, called on its object or inside the class (FreeCertList,
    FreeProperties)."""
    toks = [t for t in tokenize(text) if t.kind != 'pp']
    braces = []
    classes = []
    function_scopes(toks, braces, classes)
    found = set()
    head_start = 0
    for k, tok in enumerate(toks):
        if tok.text in (';', '{', '}') or (tok.text == ':' and k and toks[k - 1].text in ACCESS):
            head_start = k + 1
            continue
        if braces[k] != 'class' or tok.kind != 'id' or not RELEASE.match(tok.text):
            continue
        declared = k + 1 < len(toks) and toks[k + 1].text == '(' and k and toks[k - 1].kind == 'id'
        head = {t.text for t in toks[head_start:k]}
        if declared and not head & {'static', 'friend', 'using', 'typedef'}:
            found.add((classes[k], tok.text))
    return found


def class_bases(text):
    """{class: its base classes} for each class a source defines with bases:
    class CFileStore : public CStore gives CFileStore: {CStore}."""
    toks = [t for t in tokenize(text) if t.kind != 'pp']
    found = {}
    for k, tok in enumerate(toks):
        if tok.text not in ('class', 'struct') or k + 2 >= len(toks) or toks[k + 1].kind != 'id':
            continue
        at = k + 2 + (toks[k + 2].text == 'final')
        if at >= len(toks) or toks[at].text != ':':
            continue
        end = next((j for j in range(at, len(toks)) if toks[j].text in ('{', ';')), len(toks))
        if end < len(toks) and toks[end].text == '{':
            bases = _batches.split_top(toks[at + 1:end], ',')
            found.setdefault(toks[k + 1].text, set()).update(
                next((t.text for t in reversed(b) if t.kind == 'id'), '') for b in bases)
    return found


def deleter_aliases(text):
    """{alias: what it aliases} for each alias of a deleter a source
    declares: using D = FreeWith<X509_free> gives D: X509_free (the release
    inside); using D = X509Ptr::deleter_type, D: X509Ptr::deleter_type; an
    alias of another name gives that name, resolved by resolve_deleters."""
    toks = [t for t in tokenize(text) if t.kind != 'pp']
    found = {}
    for k, tok in enumerate(toks):
        if tok.text not in ('using', 'typedef'):
            continue
        end = next((j for j in range(k + 1, len(toks)) if toks[j].text in (';', '{', '}')), len(toks))
        if end >= len(toks) or toks[end].text != ';':
            continue
        if tok.text == 'using':
            if end - k < 4 or toks[k + 1].kind != 'id' or toks[k + 2].text != '=':
                continue
            name, rhs = toks[k + 1].text, toks[k + 3:end]
        else:
            if end - k < 3 or toks[end - 1].kind != 'id':
                continue
            name, rhs = toks[end - 1].text, toks[k + 1:end - 1]
        texts = [t.text for t in rhs if t.text != 'typename']
        while texts[:1] == ['::']:
            texts = texts[1:]
        if texts[:2] == ['FreeWith', '<']:
            found[name] = next((t for t in texts[2:] if RELEASE.match(t)), 'FreeWith')
        elif texts and all(t == '::' or re.fullmatch(r'\w+', t) for t in texts):
            found[name] = ''.join(texts)
    return found


def deleter_classes(text):
    """{class: release} for each class whose call operator releases: a
    deleter (StoreCtxFree, CCryptBufferFree)."""
    toks = tokenize(text)
    scopes = function_scopes(toks)
    found = {}
    for k, tok in enumerate(toks):
        name = scopes[k].name
        if tok.kind == 'id' and RELEASE.match(tok.text) and name.endswith('::operator()') \
                and k + 1 < len(toks) and toks[k + 1].text == '(':
            found.setdefault(name[:-len('::operator()')].split('::')[-1], tok.text)
    return found


def resolve_deleters(aliases, classes):
    """{name: release} for every deleter type by name: the deleter classes,
    the aliases of FreeWith and of deleter_type, and aliases of those."""
    deleters = dict(classes)
    deleters['deleter_type'] = 'deleter_type'
    grown = True
    while grown:
        grown = False
        for name, target in aliases.items():
            if name in deleters:
                continue
            last = target.split('::')[-1]
            if target == 'FreeWith' or RELEASE.match(last):
                deleters[name] = target
            elif last in deleters:
                deleters[name] = deleters[last] if last != 'deleter_type' else target
            else:
                continue
            grown = True
    return deleters


def deleter_call(toks, k):
    """Whether the FreeWith<...> around the release named at toks[k] is
    called at once, FreeWith<X509_free>{}(c): the index of its argument
    list's '(', or None."""
    at = k - 1
    while at >= 0 and toks[at].text != '<':
        at -= 1
    try:
        end = _batches.skip_group(toks, at)
    except ValueError:
        return None
    if end < len(toks) and toks[end].text in ('{', '('):
        end = _batches.skip_group(toks, end)
        if end < len(toks) and toks[end].text == '(':
            return end
    return None


def first_argument(toks, k):
    """The tokens of the first argument of the call whose '(' is toks[k]."""
    depth = 0
    for j in range(k, len(toks)):
        if toks[j].text in '([{':
            depth += 1
        elif toks[j].text in ')]}':
            depth -= 1
            if depth == 0:
                return toks[k + 1:j]
        elif depth == 1 and toks[j].text == ',':
            return toks[k + 1:j]
    return toks[k + 1:]


def names_own_record(arg, params):
    """Whether a call's argument is a parameter or a field of one:
    request, request->subject, bundle->certs.list."""
    if not arg or arg[0].kind != 'id' or arg[0].text not in params:
        return False
    rest = [t.text for t in arg[1:]]
    while rest:
        if rest[:2] == ['-', '>'] and len(rest) > 2:
            rest = rest[3:]
        elif rest[0] == '.' and len(rest) > 1:
            rest = rest[2:]
        else:
            return False
    return True


def own_class(function):
    """The class a member function's name puts it in: CStore for
    CStore::Chain, B for A::B::run; '' for a free function."""
    return function.rsplit('::', 1)[0].split('::')[-1] if '::' in function else ''


def hand_deleter_calls(toks, scopes, deleters):
    """A Release for each deleter called by hand: D{}(c) for a deleter or
    an alias of one (see resolve_deleters), X509Ptr::deleter_type{}(c),
    p.get_deleter()(c)."""
    found = []
    for k, tok in enumerate(toks):
        if tok.kind != 'id' or k + 1 >= len(toks) or toks[k + 1].text not in ('{', '('):
            continue
        if tok.text == 'get_deleter':
            if not k or toks[k - 1].text not in ('.', '>'):
                continue
            name = tok.text
        elif tok.text in deleters:
            if k and toks[k - 1].kind == 'id' and toks[k - 1].text not in CALL_CONTEXT:
                continue  # declared here
            name = deleters[tok.text]
            if tok.text == 'deleter_type' and k >= 2 and toks[k - 1].text == '::':
                name = toks[k - 2].text + '::deleter_type'
        else:
            continue
        try:
            call = _batches.skip_group(toks, k + 1)
        except ValueError:
            continue
        if call < len(toks) and toks[call].text == '(':
            own = names_own_record(first_argument(toks, call), scopes[k].params)
            found.append(Release(tok.line, name, scopes[k].name, 'call', own))
    return found


def lineage(name, bases):
    """A class and every class it derives from, by name."""
    seen, todo = set(), [name]
    while todo:
        cls = todo.pop()
        if cls not in seen:
            seen.add(cls)
            todo.extend(bases.get(cls, ()))
    return seen


def hand_frees(text, members=frozenset(), deleters=None, bases=None):
    """A Release for each release call, each release function named as a
    value, each deleter called by hand and each macro that releases, in a
    source's text. members: (class, name) of the classes' own release
    members, declared here or elsewhere (see member_releases), which are not
    counted where called through their class or inside it or a class
    derived from it. deleters: the deleter types by name
    (resolve_deleters), those of this text if None; bases: each class's
    base classes (class_bases), those of this text if None."""
    toks = tokenize(text)
    scopes = function_scopes(toks)
    members = frozenset(members) | member_releases(text)
    bases = class_bases(text) if bases is None else bases
    if deleters is None:
        deleters = resolve_deleters(deleter_aliases(text), deleter_classes(text))
    found = releases_in_macros(toks)
    code = [(k, tok) for k, tok in enumerate(toks) if tok.kind != 'pp']
    found += hand_deleter_calls([tok for _, tok in code], [scopes[k] for k, _ in code], deleters)
    callees = []  # per open parenthesis: the name it calls, if any
    for k, tok in enumerate(toks):
        if tok.kind == 'pp':
            continue
        if tok.text == '(':
            callees.append(toks[k - 1].text if k and toks[k - 1].kind == 'id' else '')
        elif tok.text == ')' and callees:
            callees.pop()
        if tok.kind != 'id' or not RELEASE.match(tok.text):
            continue
        called = k + 1 < len(toks) and toks[k + 1].text == '('
        start = k - 2 if k >= 2 and toks[k - 1].text == '::' and toks[k - 2].kind == 'id' else k
        start = k - 1 if start == k and k and toks[k - 1].text == '::' else start
        before = toks[start - 1] if start else None
        through = toks[start].text if start < k else own_class(scopes[k].name)
        if through and any((cls, tok.text) in members for cls in lineage(through, bases)):
            continue  # a class's own release, through its class or inside it
        on_object = before is not None and (before.text == '.' or (before.text == '>' and toks[start - 2].text == '-'))
        if on_object and tok.text not in OBJECT_RELEASES:
            continue  # a member of an object of our own
        if not on_object and before is not None and before.kind == 'id' and before.text not in CALL_CONTEXT:
            continue  # declared or defined here, not called
        name = ''.join(t.text for t in toks[start:k + 1])
        scope = scopes[k]
        if called:
            own = names_own_record(first_argument(toks, k + 1), scope.params)
            found.append(Release(tok.line, name, scope.name, 'call', own))
            continue
        owned = [t.text for t in toks[max(start - 3, 0):start - 1]]
        if before is not None and before.text in ('<', '&') and 'FreeWith' in owned:
            call = deleter_call(toks, k)
            if call is not None:
                # The deleter called by hand: FreeWith<X509_free>{}(c).
                own = names_own_record(first_argument(toks, call), scope.params)
                found.append(Release(tok.line, name, scope.name, 'call', own))
            continue  # else an owned type: FreeWith<X509_free>
        if callees and RELEASE.match(callees[-1]):
            continue  # a member release handed to a release call: sk_X509_pop_free(s, X509_free)
        found.append(Release(tok.line, name, scope.name, 'value', False))
    return sorted(found, key=lambda r: r.line)


def sanctioned(path, release):
    if path in OWNED_TYPE_HEADERS:
        return 'owned-type header'
    if path.startswith(LIBSCEP) and LIBSCEP_RELEASE.search(release.function) and release.own_record:
        return 'libscep release'
    if (path, release.function) in EXCEPTIONS:
        return 'exception'
    return None


def describe(release):
    if release.how == 'macro':
        return '%s releases with %s' % (release.function, release.name)
    where = release.function or 'file scope'
    if release.how == 'value':
        return '%s named as a value in %s' % (release.name, where)
    return '%s() in %s' % (release.name, where)


def check(root):
    """(complaints, exceptions used) over every source under root/vpn."""
    complaints = []
    used = set()
    sources = list(_batches.source_files(root, 'vpn', SOURCE_SUFFIXES))
    members = set()
    aliases = {}
    classes = {}
    bases = {}
    for _, text in sources:
        for cls, its in class_bases(text).items():
            bases.setdefault(cls, set()).update(its)
        members |= member_releases(text)
        aliases.update(deleter_aliases(text))
        classes.update(deleter_classes(text))
    deleters = resolve_deleters(aliases, classes)
    for path, text in sources:
        for release in hand_frees(text, members, deleters, bases):
            why = sanctioned(path, release)
            if why == 'exception':
                used.add((path, release.function))
            elif why is None:
                complaints.append('%s:%d: %s' % (path, release.line, describe(release)))
    return complaints, used


def main():
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(HERE)
    complaints, used = check(root)
    stale = sorted(set(EXCEPTIONS) - used)
    for complaint in complaints:
        print(complaint)
    for path, function in stale:
        print('%s: the exception for %s matches no release call any more' % (path, function))
    if complaints or stale:
        print('free check failed: hold each object above in its owned type (Common/Utility/OpenSSLPtr.h, '
              'LibXmlPtr.h, FilePtr.h, FreeWith.h, CommonCrypt/IDataCrypt.h), or list its function with the '
              'reason in EXCEPTIONS (scripts/check-frees.py)')
        return 1
    print('free check: every release under vpn/ goes through an owned type, a libscep destroy function '
          'or one of %d listed exceptions' % len(EXCEPTIONS))
    return 0


if __name__ == '__main__':
    sys.exit(main())
