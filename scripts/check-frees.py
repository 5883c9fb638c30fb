#!/usr/bin/env python3
"""Checks that the library releases OpenSSL objects, libxml2 objects and C
buffers through their owned types (Common/Utility/OpenSSLPtr.h, LibXmlPtr.h
and the aliases beside FreeWith), never by a call written at the end of a
path: a return added above such a call leaks, and the sanitizer build sees
the leak only on a path some test walks.

Every use of a release function under vpn/ (free(), std::free(), any
function whose name ends in _free or _free_all: X509_free, OPENSSL_free,
sk_X509_pop_free, curl_slist_free_all ..., freeaddrinfo, freeifaddrs,
closedir, curl_easy_cleanup, BIO_vfree, libxml2's xmlFree, xmlFree* and
xml*Free, and the project's own releases named Free*: FreeObfuscatedData,
FreeX509Stack, FreeX509StackAndCertificates ...) is reported: a call, the
function named as a value (a pointer to it, called later), a macro whose
replacement calls or names it (token pasting included: T##_free), and a
deleter called by hand (FreeWith<X509_free>{}(c)). FreeWith<X509_free> and
a member release handed to a release call (sk_X509_pop_free(s, X509_free))
only name it. A class's own release member (CCertStore::FreeCertList,
CCertificate::FreeProperties: a Free* function declared in a class and not
static) releases what its object handed out and is called on its object,
as pool.free() is: it is not counted.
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
    'vpn/Common/Utility/FreeWith.h',
    'vpn/Common/Utility/LibXmlPtr.h',
    'vpn/Common/Utility/OpenSSLPtr.h',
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
# FreeWithLength ...; FreeWith is the owned type's deleter, not a release).
RELEASE = re.compile(r'(?:\w+_)?free(?:_all)?$|freeaddrinfo$|freeifaddrs$|closedir$|curl_easy_cleanup$|BIO_vfree$'
                     r'|xmlFree\w*$|xml\w+Free$|Free(?!With$)[A-Z]\w*$')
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


def function_scopes(toks, braces=None):
    """For each token, the Function it lies in (OUTSIDE for none): its name,
    qualified by its class (CFoo::run, Deleter::operator()), and the names of
    its parameters. A list given as braces receives, for each token, the
    kind of the innermost brace open around it ('' at file scope)."""
    scopes = [OUTSIDE] * len(toks)
    stack = []  # (kind, Function) per open brace: 'ns', 'class', 'fn', 'block', 'init'
    head_start = 0
    for k, tok in enumerate(toks):
        t = tok.text
        inside = next((fn for kind, fn in reversed(stack) if kind == 'fn'), OUTSIDE)
        scopes[k] = inside
        if braces is not None:
            braces.append(stack[-1][0] if stack else '')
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


def releases_in_macros(toks, members=frozenset()):
    """A Release for each #define whose replacement calls or names a
    release function: DROP_CERT(c) X509_free(c), RELEASE_BYTES OPENSSL_free,
    RELEASE_OF(T, p) T##_free(p)."""
    found = []
    for tok in toks:
        m = DEFINE.match(tok.text) if tok.kind == 'pp' else None
        if m is None:
            continue
        named = [n for n in pasted_names(tokenize(m.group(3))) if RELEASE.match(n) and n not in members]
        if named:
            found.append(Release(tok.line, named[0], 'macro ' + m.group(1), 'macro', False))
    return found


ACCESS = ('public', 'private', 'protected')


def member_releases(text):
    """The names of the release functions a source declares as members of a
    class that are not static: a class's own release of what it handed out,
    called on its object (FreeCertList, FreeProperties)."""
    toks = [t for t in tokenize(text) if t.kind != 'pp']
    braces = []
    function_scopes(toks, braces)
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
            found.add(tok.text)
    return found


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


def hand_frees(text, members=frozenset()):
    """A Release for each release call, each release function named as a
    value, each deleter called by hand and each macro that releases, in a
    source's text. members: the classes' own release members, declared
    here or elsewhere (see member_releases), which are not counted."""
    toks = tokenize(text)
    scopes = function_scopes(toks)
    members = frozenset(members) | member_releases(text)
    found = releases_in_macros(toks, members)
    callees = []  # per open parenthesis: the name it calls, if any
    for k, tok in enumerate(toks):
        if tok.kind == 'pp':
            continue
        if tok.text == '(':
            callees.append(toks[k - 1].text if k and toks[k - 1].kind == 'id' else '')
        elif tok.text == ')' and callees:
            callees.pop()
        if tok.kind != 'id' or not RELEASE.match(tok.text) or tok.text in members:
            continue
        called = k + 1 < len(toks) and toks[k + 1].text == '('
        start = k - 2 if k >= 2 and toks[k - 1].text == '::' and toks[k - 2].kind == 'id' else k
        start = k - 1 if start == k and k and toks[k - 1].text == '::' else start
        before = toks[start - 1] if start else None
        if before is not None and (before.text == '.' or (before.text == '>' and toks[start - 2].text == '-')):
            continue  # a member of an object of our own
        if before is not None and before.kind == 'id' and before.text not in CALL_CONTEXT:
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
    for _, text in sources:
        members |= member_releases(text)
    for path, text in sources:
        for release in hand_frees(text, members):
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
              'LibXmlPtr.h, FreeWith.h), or list its function with the reason in EXCEPTIONS (scripts/check-frees.py)')
        return 1
    print('free check: every release under vpn/ goes through an owned type, a libscep destroy function '
          'or one of %d listed exceptions' % len(EXCEPTIONS))
    return 0


if __name__ == '__main__':
    sys.exit(main())
