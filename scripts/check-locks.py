#!/usr/bin/env python3
"""Checks that the lock order written at the top of vpn/Api/EventMgr.h
names every lock the library declares, and names no lock that is gone: an
order that leaves a lock out says nothing of what may be taken under it,
and one that names a removed lock no longer describes the code.

A lock is a field of one of LOCK_TYPES (CManualLock and the standard
library's mutexes), or of a type alias of one (using or typedef, in any
source under vpn/), declared anywhere under vpn/: a member, a static member,
a variable at namespace or file scope, or a function's static (the object,
a pointer to one made with new, or a smart pointer holding one), each of
the names one declaration lists. A function's own automatic lock, a
parameter and a reference to a lock are not counted: none is a lock of its
own.
The order names each lock by its owner, written whole on one line:
  Class::m_lock                  a member or static member (nested classes:
                                 Outer::Inner::m_lock)
  Function()::lock               a function's static (Class::Function()::lock)
  Namespace::lock                at namespace scope
  File.cpp::lock                 at file scope or in an anonymous namespace
Every name of that form in the order must be a declared lock, so the order
writes no other names so.

  scripts/check-locks.py [source folder]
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

ORDER_FILE = 'vpn/Api/EventMgr.h'
ORDER_START = "The order of the API library's locks"
SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inl', '.ipp', '.mm')
STD_LOCKS = {'mutex', 'recursive_mutex', 'timed_mutex', 'recursive_timed_mutex', 'shared_mutex',
             'shared_timed_mutex'}
LOCK_TYPES = {'CManualLock'} | {'std::' + name for name in STD_LOCKS}
# A name of the order's form: owners joined by ::, the last the field.
ORDER_NAME = re.compile(r'(?<![\w:.])((?:[A-Za-z_]\w*(?:\.(?:cpp|cc|c|h|hpp|mm))?(?:\(\))?::)+[A-Za-z_]\w*)')
CLASS_KEYS = {'class', 'struct', 'union'}


def lock_type_at(toks, k, aliases=frozenset()):
    """(type, index after it) when a lock type, or an alias of one, starts
    at toks[k]."""
    t = toks[k].text
    if t == 'CManualLock' or (toks[k].kind == 'id' and t in aliases):
        return t, k + 1
    if t == 'std' and k + 2 < len(toks) and toks[k + 1].text == '::' and toks[k + 2].text in STD_LOCKS:
        return 'std::' + toks[k + 2].text, k + 3
    return None, k


def alias_declarations(toks):
    """(alias, the last name of its type) for each `using A = T;` and
    `typedef T A;` whose type is a plain name (std::mutex, X::Lock): a
    pointer, reference or template alias is no lock type."""
    found = []
    for k, tok in enumerate(toks):
        if tok.text == 'using' and k + 3 < len(toks) and toks[k + 1].kind == 'id' and toks[k + 2].text == '=':
            alias, j = toks[k + 1].text, k + 3
        elif tok.text == 'typedef':
            alias, j = None, k + 1
        else:
            continue
        if j < len(toks) and toks[j].text == 'typename':
            j += 1
        if j < len(toks) and toks[j].text == '::':
            j += 1
        if j >= len(toks) or toks[j].kind != 'id':
            continue
        name, j = qualified_name(toks, j)
        if alias is None:
            if j + 1 >= len(toks) or toks[j].kind != 'id' or toks[j + 1].text != ';':
                continue
            alias, j = toks[j].text, j + 1
        if j < len(toks) and toks[j].text == ';':
            found.append((alias, name))
    return found


def lock_aliases(declarations):
    """The alias names among (alias, type) pairs whose type is a lock
    type or, in turn, such an alias."""
    aliases = set()
    while True:
        more = {alias for alias, name in declarations if alias not in aliases and
                (name in LOCK_TYPES or name.split('::')[-1] in aliases | {'CManualLock'})}
        if not more:
            return aliases
        aliases |= more


def declarator_names(toks, k):
    """(name, index after it, token) for each declarator after the first
    of a declaration whose first name ended at toks[k]: the names after each
    comma at the declaration's own depth, up to its ;. A reference is left
    out, as is anything that is no plain name."""
    depth = 0
    while k < len(toks):
        t = toks[k].text
        if t in ('(', '[', '{'):
            depth += 1
        elif t in (')', ']', '}'):
            depth -= 1
            if depth < 0:
                return
        elif depth == 0 and t == ';':
            return
        elif depth == 0 and t == ',':
            j = k + 1
            if j < len(toks) and toks[j].text == '*':
                j += 1
            if j < len(toks) and toks[j].kind == 'id':
                name, end = qualified_name(toks, j)
                yield name, end, toks[j]
                k = end
                continue
        k += 1


def declared_at(toks, end):
    """Whether a name ending before toks[end] is declared as a variable
    there, not as a function returning one or a parameter."""
    return end < len(toks) and (toks[end].text in (';', '{', '=', '[', ',') or
                                re.match(r'[A-Z_]+$', toks[end].text))


def qualified_name(toks, k):
    """The name A::B::c starting at toks[k], and the index after it."""
    parts = []
    while k < len(toks) and toks[k].kind == 'id':
        parts.append(toks[k].text)
        if k + 2 < len(toks) and toks[k + 1].text == '::' and toks[k + 2].kind == 'id':
            k += 2
            continue
        k += 1
        break
    return '::'.join(parts), k


def head_kind(head):
    """What a { opens, from the tokens since the last ; { or } before it:
    ('class', name), ('ns', name), ('fn', name), ('init', '') or ('block', '')."""
    texts = [t.text for t in head if t.kind != 'pp']
    if 'namespace' in texts:
        i = texts.index('namespace')
        return 'ns', texts[i + 1] if i + 1 < len(texts) and head[i + 1].kind == 'id' else ''
    if texts and texts[-1] in ('=', ',', '(', '[', 'return'):
        return 'init', ''
    if 'enum' in texts:
        return 'block', ''
    paren = texts.index('(') if '(' in texts else len(texts)
    for i, t in enumerate(texts[:paren]):
        if t in CLASS_KEYS:
            names = [x for x in texts[i + 1:paren] if re.match(r'[A-Za-z_]\w*$', x)
                     and x not in ('final', 'alignas')]
            if ':' in texts[i + 1:paren]:
                names = [x for x in texts[i + 1:texts.index(':', i + 1)] if re.match(r'[A-Za-z_]\w*$', x)]
            return 'class', names[-1] if names else ''
    if paren < len(texts):
        # The function's name: the qualified name just before its first (.
        j = paren - 1
        parts = []
        while j >= 0 and (re.match(r'[A-Za-z_~]\w*$', texts[j]) or texts[j] == '::'):
            if parts and (texts[j] == '::') == (parts[0] == '::'):
                break  # the return type before the name
            parts.insert(0, texts[j])
            j -= 1
        if parts and parts[0] == '::':
            parts = parts[1:]
        if parts and j >= 0 and texts[j] == 'operator':
            parts = ['operator']
        name = ''.join(parts)
        if name and name not in ('if', 'for', 'while', 'switch', 'catch'):
            return 'fn', name
    return 'block', ''


def declared_locks(path, text, aliases=frozenset(), toks=None):
    """{name in the order's form: line} for each lock declared in a source;
    aliases: the lock types' aliases declared elsewhere, to which the
    source's own are added."""
    if toks is None:
        toks = tokenize(text)
    aliases = set(aliases) | lock_aliases(alias_declarations(toks))
    found = {}
    stack = []  # per open brace: (kind, name)
    head_start = 0
    file_owner = os.path.basename(path)
    for k, tok in enumerate(toks):
        t = tok.text
        if tok.kind == 'pp':
            continue
        if t == '{':
            stack.append(head_kind(toks[head_start:k]))
            head_start = k + 1
            continue
        if t == '}':
            if stack:
                stack.pop()
            head_start = k + 1
            continue
        if t == ';':
            head_start = k + 1
            continue
        kind, after = lock_type_at(toks, k, aliases)
        if kind is None:
            continue
        if 'typedef' in [d.text for d in toks[head_start:k]]:
            continue  # an alias, not a lock
        made = k > 0 and toks[k - 1].text == 'new'
        if made:
            # static T* lock = new CManualLock(): the variable it is made for.
            j = k - 2
            if j >= 0 and toks[j].text == '*':
                j -= 1  # X& lock = *new CManualLock()
            if j < 1 or toks[j].text != '=' or toks[j - 1].kind != 'id':
                continue
            j -= 1
            while j >= 2 and toks[j - 1].text == '::' and toks[j - 2].kind == 'id':
                j -= 2
            name, _ = qualified_name(toks, j)
            declaration = toks[head_start:j]
            names = [(name, tok)]
        else:
            held = k >= 2 and toks[k - 1].text == '<' and toks[k - 2].text in ('unique_ptr', 'shared_ptr')
            if held and after < len(toks) and toks[after].text == '>':
                after += 1  # std::unique_ptr<CManualLock> m_pLock
            elif after < len(toks) and toks[after].text == '*':
                after += 1
            if after >= len(toks) or toks[after].kind != 'id':
                continue  # a reference, a template argument, a cast ...
            name, end = qualified_name(toks, after)
            if not declared_at(toks, end):
                continue  # a function returning one, a parameter ...
            declaration = toks[head_start:k]
            texts = [d.text for d in declaration]
            if texts.count('(') > texts.count(')'):
                continue  # a parameter, or an argument
            names = [(name, tok)] + [(more, at) for more, stop, at in declarator_names(toks, end)
                                     if declared_at(toks, stop)]
        for name, at in names:
            key = owned_name(stack, declaration, name, file_owner)
            if key is not None:
                found.setdefault(key, at.line)
    return found


def owned_name(stack, declaration, name, file_owner):
    """A lock's name in the order's form, from the braces open around its
    declaration; None for a function's own automatic lock."""
    inner = next((kind_ for kind_, _ in reversed(stack) if kind_ in ('class', 'fn', 'ns')), 'ns')
    if inner == 'fn':
        if 'static' not in [d.text for d in declaration]:
            return None  # a function's own lock
        fn = next(n for kind_, n in reversed(stack) if kind_ == 'fn')
        classes = [n for kind_, n in stack if kind_ == 'class' and n]
        return '::'.join(classes + [fn + '()', name]) if '::' not in fn else fn + '()::' + name
    if inner == 'class':
        classes = [n for kind_, n in stack if kind_ == 'class']
        return '::'.join(classes + [name])
    if '::' in name:
        return name  # a static member defined outside its class
    named = [n for kind_, n in stack if kind_ == 'ns' and n]
    return '::'.join(named + [name]) if named else file_owner + '::' + name


def order_text(root):
    """The order's comment lines, their // dropped, or None."""
    with open(os.path.join(root, ORDER_FILE), encoding='utf-8') as f:
        lines = f.read().split('\n')
    start = next((i for i, line in enumerate(lines) if ORDER_START in line), None)
    if start is None:
        return None
    block = []
    for line in lines[start:]:
        if not line.startswith('//'):
            break
        block.append(line[2:])
    return '\n'.join(block)


def order_names(text):
    return set(ORDER_NAME.findall(text))


def check(root):
    """The complaints over root/vpn."""
    text = order_text(root)
    if text is None:
        return ['%s: no lock order ("%s") found' % (ORDER_FILE, ORDER_START)]
    named = order_names(text)
    # An alias declared in one source (a header) names locks in another.
    sources = [(path, tokenize(source)) for path, source in _batches.source_files(root, 'vpn', SOURCE_SUFFIXES)]
    aliases = lock_aliases([declaration for _, toks in sources for declaration in alias_declarations(toks)])
    declared = {}
    for path, toks in sources:
        for key, line in declared_locks(path, None, aliases, toks).items():
            declared.setdefault(key, (path, line))
    complaints = []
    for key in sorted(set(declared) - named):
        path, line = declared[key]
        complaints.append('%s:%d: the lock %s is not in the order (%s)' % (path, line, key, ORDER_FILE))
    for key in sorted(named - set(declared)):
        complaints.append('%s: the order names %s, which is no lock declared under vpn/' % (ORDER_FILE, key))
    return complaints


def main():
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(HERE)
    complaints = check(root)
    for complaint in complaints:
        print(complaint)
    if complaints:
        print('lock order check failed: write each lock above into the order at the top of %s, with what may '
              'be taken under it, and drop the names of locks that are gone' % ORDER_FILE)
        return 1
    print('lock order check: the order names every lock declared under vpn/, and only those')
    return 0


if __name__ == '__main__':
    sys.exit(main())
