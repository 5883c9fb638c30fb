#!/usr/bin/env python3
"""Checks that the library releases OpenSSL objects and C buffers through
their owned types (Common/Utility/OpenSSLPtr.h and the aliases beside
FreeWith), never by a call written at the end of a path: a return added
above such a call leaks, and the sanitizer build sees the leak only on a
path some test walks.

Every call of a release function under vpn/ (free(), std::free(), and any
function whose name ends in _free or _free_all: X509_free, OPENSSL_free,
sk_X509_pop_free, curl_slist_free_all ...) is reported unless it is
- in an owned-type header (OWNED_TYPE_HEADERS), or
- in the SCEP library's own release of one of its records (a function of
  vpn/CommonCrypt/SCEP/libscep/ named *_destroy or *_cleanup), or
- in a function listed in EXCEPTIONS, with the reason it stays.
An exception that no longer matches a call is reported too, so the list
does not outlive what it excuses.

  scripts/check-frees.py [source folder]
"""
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
    'vpn/Common/Utility/OpenSSLPtr.h',
}

LIBSCEP = 'vpn/CommonCrypt/SCEP/libscep/'
LIBSCEP_RELEASE = re.compile(r'(^|::)\w+_(destroy|cleanup)$')

# (source, function) -> why its release stays a call of its own.
_SCEP_FIELD = 'replaces a field of the SCEP library\'s C record; the record\'s destroy function releases the last value'
_GETTEXT = 'the message catalogue keeps C records behind its C interface, released where they are replaced'
EXCEPTIONS = {
    ('vpn/Api/ConnectMgrPostureModule.cpp', 'ConnectMgr::freeRvdApi'):
        'the posture library releases its own state through the entry point it exports',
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
    ('vpn/CommonCrypt/ObfuscationMgr.cpp', 'CObfuscationMgr::FreeObfuscatedData'):
        'the named release of the records the manager hands out',
    ('vpn/CommonCrypt/SCEP/libscep/pkcs7.cpp', 'pkcs7_wrap_data'):
        'replaces the caller\'s buffer of an earlier wrap, which the request record holds',
    ('vpn/CommonCrypt/SCEP/libscep/pkcs7.cpp', 'ReadSuccessReply'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'CopyText'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'FreeSecretText'):
        'wipes a secret field of the SCEP library\'s request record before freeing it',
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p7_siginfo_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p7_transid_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p10_request_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep.cpp', 'scep_request_p10_subject_x509_name_set'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep_peer.cpp', 'Replace'): _SCEP_FIELD,
    ('vpn/CommonCrypt/SCEP/libscep/scep_peer.cpp', 'FreeSecret'):
        'wipes a secret field of the SCEP library\'s peer record before freeing it',
}

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.mm')
RELEASE = re.compile(r'(?:\w+_)?free(?:_all)?$')
# Words before a name that make it a call rather than a declaration.
CALL_CONTEXT = {'return', 'else', 'do', 'case', 'throw', 'co_return'}


def function_scopes(toks):
    """For each token, the name of the function it lies in ('' outside any),
    qualified by its class (CFoo::run, Deleter::operator())."""
    names = [''] * len(toks)
    stack = []  # (kind, name) per open brace: 'ns', 'class', 'fn', 'block'
    head_start = 0
    for k, tok in enumerate(toks):
        t = tok.text
        inside = next((name for kind, name in reversed(stack) if kind == 'fn'), '')
        names[k] = inside
        if tok.kind == 'pp':
            continue
        if t in (';', '}'):
            if t == '}' and stack:
                stack.pop()
            head_start = k + 1
            continue
        if t != '{':
            continue
        head = [h for h in toks[head_start:k] if h.kind != 'pp']
        head_start = k + 1
        texts = [h.text for h in head]
        if inside:
            stack.append(('block', ''))
        elif 'namespace' in texts or (texts[:1] == ['extern'] and len(texts) == 2):
            stack.append(('ns', ''))
        elif '=' in texts or '(' not in texts:
            kind = 'block'
            for key in ('class', 'struct', 'union'):
                if key in texts and '=' not in texts:
                    at = texts.index(key)
                    ids = [h for h in head[at + 1:] if h.kind == 'id' and h.text not in ('final',)]
                    kind, name = 'class', ids[0].text if ids else ''
                    stack.append((kind, name))
                    break
            else:
                stack.append((kind, ''))
        else:
            stack.append(('fn', function_name(head, stack)))
    return names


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
    enclosing = [n for kind, n in stack if kind == 'class' and n]
    if enclosing and '::' not in name:
        name = '::'.join(enclosing) + '::' + name
    return name


def hand_frees(text):
    """(line, call, function) for each release call in a source's text."""
    toks = tokenize(text)
    scopes = function_scopes(toks)
    found = []
    for k, tok in enumerate(toks):
        if tok.kind != 'id' or not RELEASE.match(tok.text):
            continue
        if k + 1 >= len(toks) or toks[k + 1].text != '(':
            continue  # named, not called: FreeWith<X509_free>, sk_X509_pop_free(s, X509_free)
        before = toks[k - 1] if k else None
        if before is not None and (before.text == '.' or (before.text == '>' and toks[k - 2].text == '-')):
            continue  # a member of an object of our own
        if before is not None and before.kind == 'id' and before.text not in CALL_CONTEXT:
            continue  # declared or defined here, not called
        call = tok.text if before is None or before.text != '::' else toks[k - 2].text + '::' + tok.text
        found.append((tok.line, call, scopes[k]))
    return found


def sanctioned(path, function):
    if path in OWNED_TYPE_HEADERS:
        return 'owned-type header'
    if path.startswith(LIBSCEP) and LIBSCEP_RELEASE.search(function):
        return 'libscep release'
    if (path, function) in EXCEPTIONS:
        return 'exception'
    return None


def check(root):
    """(complaints, exceptions used) over every source under root/vpn."""
    complaints = []
    used = set()
    for folder, dirs, files in os.walk(os.path.join(root, 'vpn')):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, '/')
            with open(full, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for line, call, function in hand_frees(text):
                why = sanctioned(path, function)
                if why == 'exception':
                    used.add((path, function))
                elif why is None:
                    complaints.append('%s:%d: %s() in %s' % (path, line, call, function or 'file scope'))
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
              'FreeWith.h), or list its function with the reason in EXCEPTIONS (scripts/check-frees.py)')
        return 1
    print('free check: every release under vpn/ goes through an owned type, a libscep destroy function '
          'or one of %d listed exceptions' % len(EXCEPTIONS))
    return 0


if __name__ == '__main__':
    sys.exit(main())
