#!/usr/bin/env python3
"""Checks the rule that lets the library and the test programs compile in
batches (CMake's unity build, see vpn_batch in CMakeLists.txt): a name at
file scope is unique within its target, and no source leaves a
using-directive or a using-declaration at file scope for the sources after
it.

Three checks; the first two over what CMake puts in each target:
- the names each source puts at file scope (everything in an anonymous
  namespace; static functions and variables; const and constexpr variables;
  types, aliases and unscoped enumerators; macros that the source does not
  undefine again) are listed per source, and a name that two sources of one
  target share is reported, even where the compiler would take the second
  for an overload or an identical redefinition;
- each target is compiled as one single batch, with the strict warnings of
  the sanitizer build and without generating code, so that whatever two of
  its sources could not share, in whatever batch they fall, fails here;
- a header under vpn/ or tests/, and any source or header under bench/ and
  fuzz/ (whose programs hold no batch), leaves no using-directive or
  using-declaration at namespace scope: a header's reaches every file that
  includes it.
A using written after a macro on the same line (REGISTER(x) using std::min;)
counts as any other; a #define whose replacement holds a using-directive or
using-declaration is reported where it is defined, since wherever it is
used the using stays out of sight.

The library's two parts (vpnapi and the managers' object library that lends
it its objects) count as one target: a source may move from one to the
other.

Configures its own build folder (build-batch by default) with clang.

  scripts/check-batches.py [build folder]
"""
import json
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

# Targets whose sources are checked together with those of another.
JOINED = {'vpnapi_managers': 'vpnapi'}

# Names that several sources of a target may define as overloads: GoogleTest
# finds a value's printer by this name, each source for its own type.
OVERLOADABLE = {'PrintTo'}

# A batch of a large target takes about twenty seconds of one core.
COMPILE_TIMEOUT_S = 900
CONFIGURE_TIMEOUT_S = 600

IDENT = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
NUMBER = re.compile(r"[0-9.][0-9A-Za-z_.']*(?:[eEpP][+-][0-9]+)?")
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^(\s]*)\(')
CLASS_KEYS = ('class', 'struct', 'union', 'enum')

# Where loose_usings() looks: the headers of these folders ...
HEADER_FOLDERS = ('vpn', 'tests')
HEADER_SUFFIXES = ('.h', '.hh', '.hpp', '.inl', '.ipp')
# ... and every source of these.
WHOLE_FOLDERS = ('bench', 'fuzz')
SOURCE_SUFFIXES = HEADER_SUFFIXES + ('.c', '.cc', '.cpp')


class Tok:
    __slots__ = ('kind', 'text', 'line')

    def __init__(self, kind, text, line):
        self.kind = kind  # 'id', 'punct', 'lit' or 'pp' (a whole directive)
        self.text = text
        self.line = line


def tokenize(text):
    """The tokens of a source; comments dropped, literals reduced to a mark."""
    toks = []
    i, n, line = 0, len(text), 1
    line_start = True
    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
            i += 1
            line_start = True
            continue
        if c in ' \t\r\f\v':
            i += 1
            continue
        if c == '\\' and text.startswith('\n', i + 1):
            i += 2
            line += 1
            continue
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
            continue
        if text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            line += text.count('\n', i, j)
            i = j
            continue
        if c == '#' and line_start:
            # A directive, over its continuation lines.
            start = line
            parts = []
            while i < n and text[i] != '\n':
                if text[i] == '\\' and text.startswith('\n', i + 1):
                    i += 2
                    line += 1
                elif text.startswith('/*', i):
                    j = text.find('*/', i + 2)
                    j = n if j < 0 else j + 2
                    line += text.count('\n', i, j)
                    i = j
                    parts.append(' ')
                elif text.startswith('//', i):
                    j = text.find('\n', i)
                    i = n if j < 0 else j
                else:
                    parts.append(text[i])
                    i += 1
            toks.append(Tok('pp', ''.join(parts), start))
            continue
        line_start = False
        m = RAW_STRING.match(text, i)
        if m:
            end = ')' + m.group(1) + '"'
            j = text.find(end, m.end())
            j = n if j < 0 else j + len(end)
            toks.append(Tok('lit', '""', line))
            line += text.count('\n', i, j)
            i = j
            continue
        m = re.match(r'(?:u8|u|U|L)?(["\'])', text[i:i + 3])
        if m:
            quote = m.group(1)
            j = i + m.end()
            while j < n and text[j] != quote and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            toks.append(Tok('lit', quote, line))
            i = j + 1
            continue
        m = IDENT.match(text, i)
        if m:
            toks.append(Tok('id', m.group(0), line))
            i = m.end()
            continue
        if c.isdigit() or (c == '.' and i + 1 < n and text[i + 1].isdigit()):
            m = NUMBER.match(text, i)
            toks.append(Tok('lit', m.group(0), line))
            i = m.end()
            continue
        if text.startswith('::', i):
            toks.append(Tok('punct', '::', line))
            i += 2
            continue
        toks.append(Tok('punct', c, line))
        i += 1
    return toks


def skip_group(toks, k):
    """toks[k] opens a bracket: the index after the one that closes it."""
    opening = toks[k].text
    closing = {'(': ')', '[': ']', '{': '}', '<': '>'}[opening]
    depth = 0
    while k < len(toks):
        t = toks[k].text
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return k + 1
        elif opening == '<' and t in '([{':
            k = skip_group(toks, k)
            continue
        k += 1
    raise ValueError('unbalanced %r from line %d' % (opening, toks[-1].line if toks else 0))


def strip_decoration(head):
    """A declaration's tokens without template headers and attributes."""
    out = []
    k = 0
    while k < len(head):
        t = head[k].text
        if t == 'template' and k + 1 < len(head) and head[k + 1].text == '<':
            k = skip_group(head, k + 1)
        elif t == '[' and k + 1 < len(head) and head[k + 1].text == '[':
            k = skip_group(head, k)
        elif t in ('__attribute__', 'alignas', '__declspec') and k + 1 < len(head) and head[k + 1].text == '(':
            k = skip_group(head, k + 1)
        else:
            out.append(head[k])
            k += 1
    return out


def split_top(toks, sep):
    """Splits at sep where no bracket (nor a template's angle) is open."""
    parts, cur = [], []
    depth = angle = 0
    for k, tok in enumerate(toks):
        t = tok.text
        if t in '([{':
            depth += 1
        elif t in ')]}':
            depth -= 1
        elif depth == 0 and t == '<' and k > 0 and toks[k - 1].kind == 'id':
            angle += 1
        elif depth == 0 and t == '>' and angle:
            angle -= 1
        if depth == 0 and angle == 0 and t == sep:
            parts.append(cur)
            cur = []
        else:
            cur.append(tok)
    parts.append(cur)
    return parts


def declared_name(decl):
    """The name a declarator introduces; None for a qualified name (a
    definition of something declared elsewhere) or an operator."""
    depth = 0
    for k, tok in enumerate(decl):
        t = tok.text
        if depth == 0 and t in ('=', '{', '[', ':'):
            decl = decl[:k]
            break
        if depth == 0 and t == '(':
            if k + 1 < len(decl) and decl[k + 1].text in ('*', '&'):
                # A pointer to a function: (*name)(...)
                for inner in decl[k + 1:]:
                    if inner.kind == 'id':
                        return inner
                return None
            decl = decl[:k]
            break
        if t in '([{':
            depth += 1
        elif t in ')]}':
            depth -= 1
    ids = [k for k, tok in enumerate(decl) if tok.kind == 'id']
    if not ids:
        return None
    k = ids[-1]
    before = decl[k - 1].text if k else ''
    if decl[k].text == 'operator' or before in ('operator', '::', '~'):
        return None
    return decl[k]


def macro_usings(text):
    """What follows each 'using' of a using-directive or using-declaration
    that a #define's replacement writes (USE_MIN -> using std::min;): the
    macro brings it wherever it is used, out of this check's sight."""
    m = re.match(r'#\s*define\s+\w+(\([^)]*\))?', text)
    if m is None:
        return []
    found = []
    for part in split_top(tokenize(text[m.end():]), ';'):
        vals = [t.text for t in part]
        at = vals.index('using') if 'using' in vals else -1
        rest = vals[at + 1:]
        if at < 0 or not rest or (len(rest) >= 2 and rest[1] == '='):
            continue
        if rest[0] == 'namespace':
            found.append('namespace ' + ' '.join(rest[1:]))
        else:
            found.append(''.join(v for v in rest if v != 'typename'))
    return found


def after_macros(code, k, j):
    """Where a 'using' starts that follows only macros in the declaration
    code[k:j] (REGISTER(x) using std::min;, TAG using std::min;), or None."""
    m = k
    while m < j and code[m].kind == 'id' and re.fullmatch(r'[A-Z][A-Z0-9_]*', code[m].text):
        m += 1
        if m < j and code[m].text == '(':
            m = skip_group(code, m)
    return m if k < m < j and code[m].text == 'using' else None


def is_macro_use(vals):
    return bool(vals) and re.fullmatch(r'[A-Z][A-Z0-9_]*', vals[0]) is not None and len(vals) > 1 \
        and vals[1] == '('


class Names:
    """The names one source puts at file scope: key -> (line, what)."""

    def __init__(self):
        self.found = {}
        # Using-directives and using-declarations at namespace scope: (line,
        # what follows the 'using').
        self.usings = []

    def add(self, scope, tok, what='definition'):
        self.found.setdefault((scope, tok.text), (tok.line, what))


def scan(text):
    toks = tokenize(text)
    names = Names()

    undefined = set()
    for tok in toks:
        if tok.kind != 'pp':
            continue
        m = re.match(r'#\s*(define|undef)\s+([A-Za-z_][A-Za-z0-9_]*)', tok.text)
        if m and m.group(1) == 'define':
            names.add('#define', Tok('id', m.group(2), tok.line), 'macro')
            names.usings.extend((tok.line, '%s (in macro %s)' % (target, m.group(2)))
                                for target in macro_usings(tok.text))
        elif m:
            undefined.add(('#define', m.group(2)))
    for key in undefined:
        names.found.pop(key, None)

    code = [t for t in toks if t.kind != 'pp']
    stack = []  # enclosing namespaces: their names, '' for an anonymous one, None for extern "C"
    k = 0
    while k < len(code):
        t = code[k].text
        if t == '}':
            if not stack:
                raise ValueError('unbalanced } at line %d' % code[k].line)
            stack.pop()
            k += 1
            continue
        if t == ';':
            k += 1
            continue
        if t == 'namespace' or (t == 'inline' and k + 1 < len(code) and code[k + 1].text == 'namespace'):
            j = k + (2 if t == 'inline' else 1)
            parts = []
            while j < len(code) and code[j].text not in ('{', '=', ';'):
                if code[j].kind == 'id' and code[j].text != 'inline':
                    parts.append(code[j].text)
                j += 1
            if j < len(code) and code[j].text == '{':
                stack.append('::'.join(parts))
                k = j + 1
            else:
                while j < len(code) and code[j].text != ';':
                    j += 1
                k = j + 1
            continue
        if t == 'extern' and k + 2 < len(code) and code[k + 1].kind == 'lit' and code[k + 2].text == '{':
            stack.append(None)
            k += 3
            continue

        # One declaration: its tokens up to its ';' or its '{'.
        j = k
        depth = 0
        while j < len(code):
            c = code[j].text
            if c in '([':
                depth += 1
            elif c in ')]':
                depth -= 1
            elif depth == 0 and c in (';', '{'):
                break
            j += 1
        head = code[k:j]
        has_body = j < len(code) and code[j].text == '{'
        anonymous = '' in stack
        scope = '::'.join(s for s in stack if s)
        decl = strip_decoration(head)
        vals = [tok.text for tok in decl]
        after_body = j  # where the declaration's tokens go on after a body

        if has_body:
            end = skip_group(code, j)
        else:
            end = j

        using_at = after_macros(code, k, j)
        if using_at is not None:
            k = using_at
            continue
        if is_macro_use(vals) and code[k].text == vals[0]:
            # A macro used with no semicolon ends at its ')' where the next
            # declaration starts on a line of its own: REGISTER(x) and then
            # "using std::min;" below it.
            close = skip_group(code, k + 1)
            if close < j and code[close].line > code[close - 1].line:
                k = close
                continue
        if not decl or vals[0] == 'static_assert' or is_macro_use(vals):
            k = end if has_body else j + 1
            continue

        if vals[0] == 'using':
            if len(vals) >= 3 and vals[1] != 'namespace' and vals[2] == '=':
                names.add(scope, decl[1])
            elif len(vals) >= 2 and vals[1] == 'namespace':
                names.usings.append((code[k].line, 'namespace ' + ' '.join(vals[2:])))
            elif len(vals) >= 2:
                # A using-declaration reaches the later sources of the batch
                # just as a directive does, one name at a time.
                target = ''.join(v for v in vals[1:] if v != 'typename')
                names.usings.append((code[k].line, target))
            k = j + 1
            continue

        if vals[0] == 'typedef':
            if has_body:
                rest = code[end:]
                stop = next((i for i, tok in enumerate(rest) if tok.text == ';'), len(rest))
                for part in split_top(rest[:stop], ','):
                    name = declared_name(part)
                    if name is not None:
                        names.add(scope, name)
                k = end + stop + 1
            else:
                for part in split_top(decl[1:], ','):
                    name = declared_name(part)
                    if name is not None:
                        names.add(scope, name)
                k = j + 1
            continue

        key_at = next((i for i, v in enumerate(vals[:4]) if v in CLASS_KEYS), None)
        if key_at is not None and '(' not in vals and (has_body or '=' not in vals):
            # A class, union or enumeration: its definition names it (a
            # forward declaration may repeat).
            is_enum = vals[key_at] == 'enum'
            scoped = is_enum and key_at + 1 < len(vals) and vals[key_at + 1] in ('class', 'struct')
            rest = decl[key_at + 1 + (1 if scoped else 0):]
            type_name = None
            if rest and rest[0].kind == 'id' and not (len(rest) > 1 and rest[1].text in ('<', '::')):
                type_name = rest[0]
            if not has_body:
                k = j + 1
                continue
            if type_name is not None:
                names.add(scope, type_name)
            if is_enum and not scoped:
                for part in split_top(code[j + 1:end - 1], ','):
                    if part and part[0].kind == 'id':
                        names.add(scope, part[0])
            # Declarators after the body: struct {...} kTable[] = {...};
            tail = []
            m = end
            while m < len(code) and code[m].text != ';':
                if code[m].text in '({[':
                    stop = skip_group(code, m)
                    tail.extend(code[m:stop])
                    m = stop
                    continue
                tail.append(code[m])
                m += 1
            internal = anonymous or 'static' in vals or 'const' in vals or 'constexpr' in vals
            if tail and internal:
                for part in split_top(tail, ','):
                    name = declared_name(part)
                    if name is not None:
                        names.add(scope, name)
            k = m + 1
            continue

        # A function or a variable.
        if has_body:
            # "= {...}" and "name{...}" initialise; "(...) {" opens a body.
            depth = 0
            has_paren = has_assign = False
            for tok in decl:
                c = tok.text
                if c in '([':
                    has_paren = has_paren or (depth == 0 and c == '(')
                    depth += 1
                elif c in ')]':
                    depth -= 1
                elif depth == 0 and c == '=':
                    has_assign = True
            is_function = has_paren and not has_assign
        else:
            name = declared_name(decl)
            at = next((i for i, tok in enumerate(decl) if tok is name), None)
            is_function = at is not None and at + 1 < len(decl) and decl[at + 1].text == '('
        static = 'static' in vals
        constant = ('const' in vals or 'constexpr' in vals) and 'extern' not in vals and 'inline' not in vals
        if anonymous or static or (constant and not is_function):
            for part in ([decl] if is_function else split_top(decl, ',')):
                name = declared_name(part)
                if name is not None:
                    names.add(scope, name, 'function' if is_function else 'definition')
        if has_body and is_function:
            k = end
            continue
        if has_body:
            m = end
            while m < len(code) and code[m].text != ';':
                m = skip_group(code, m) if code[m].text in '({[' else m + 1
            k = m + 1
            continue
        k = j + 1
    if stack:
        raise ValueError('a namespace is left open at the end')
    return names


def shared_names(named):
    """The names two sources share, from [(source, Names)]: a list of
    (label, [(source, line)]), using-directives and using-declarations at
    file scope first."""
    seen = defaultdict(list)
    found = []
    for source, names in named:
        for key, (line, what) in names.found.items():
            seen[key].append((source, line, what))
        for line, target in names.usings:
            found.append(('using %s at file scope' % target, [(source, line)]))
    for (scope, name), where in sorted(seen.items()):
        if len(where) < 2:
            continue
        kinds = {what for _, _, what in where}
        if name in OVERLOADABLE and kinds == {'function'}:
            continue
        if scope == '#define':
            label = 'macro ' + name
        else:
            label = '%s::%s' % (scope, name) if scope else name
        found.append((label, [(source, line) for source, line, _ in where]))
    return found


def source_files(root, top, suffixes):
    """(path relative to root, text) for each file under root/top whose
    name ends in one of suffixes, in a steady order."""
    for folder, dirs, files in os.walk(os.path.join(root, top)):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(suffixes):
                continue
            full = os.path.join(folder, name)
            with open(full, encoding='utf-8', errors='replace') as f:
                yield os.path.relpath(full, root).replace(os.sep, '/'), f.read()


def loose_usings(root):
    """(path, line, what follows the 'using') for each using-directive and
    using-declaration at namespace scope in a header under HEADER_FOLDERS
    or a source under WHOLE_FOLDERS; paths relative to root."""
    found = []
    for top in HEADER_FOLDERS + WHOLE_FOLDERS:
        suffixes = HEADER_SUFFIXES if top in HEADER_FOLDERS else SOURCE_SUFFIXES
        for path, text in source_files(root, top, suffixes):
            try:
                names = scan(text)
            except ValueError as e:
                raise ValueError('%s: cannot be read (%s)' % (path, e)) from None
            found.extend((path, line, target) for line, target in names.usings)
    return found


def repeats(sources):
    named = []
    for source in sources:
        with open(source, encoding='utf-8', errors='replace') as f:
            try:
                named.append((source, scan(f.read())))
            except ValueError as e:
                raise ValueError('%s: cannot be read (%s)' % (source, e)) from None
    return shared_names(named)


def configure(root, build):
    env = dict(os.environ)
    if not os.path.exists(os.path.join(build, 'CMakeCache.txt')):
        env.update(CC='clang', CXX='clang++')
    # Sanitizers and code generation find nothing here: only the front end
    # runs. Bench, fuzz targets and the header check hold no batch; the
    # commands are run without building, so no precompiled header.
    subprocess.run(['cmake', '-S', root, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Debug',
                    '-DCMAKE_CXX_FLAGS_DEBUG=-g0', '-DVPN_STRICT_WARNINGS=ON', '-DVPN_UNITY_BUILD=ON', '-DVPN_UNITY_BUILD_TESTS=ON',
                    '-DVPN_UNITY_BATCH_SIZE=0', '-DVPN_BUILD_BENCH=OFF', '-DVPN_CHECK_HEADERS=OFF',
                    '-DVPN_PRECOMPILE_HEADERS=OFF'],
                   check=True, env=env, stdout=subprocess.DEVNULL, timeout=CONFIGURE_TIMEOUT_S)


def batches(build):
    """{target: (compile command of its first batch, [batch sources])}."""
    with open(os.path.join(build, 'compile_commands.json')) as f:
        commands = json.load(f)
    targets = {}
    for entry in commands:
        m = re.search(r'/CMakeFiles/([^/]+)\.dir/Unity/unity_[^/]*$', entry['file'])
        if not m:
            continue
        target = JOINED.get(m.group(1), m.group(1))
        args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        command, units = targets.setdefault(target, (None, []))
        units.append(entry['file'])
        if command is None or m.group(1) == target:
            targets[target] = ((args, entry['directory']), units)
    return targets


def sources_of(units):
    sources = []
    for unit in units:
        with open(unit) as f:
            sources.extend(re.findall(r'^#include "([^"]+)"', f.read(), re.M))
    return sources


def compile_whole(build, target, command, units):
    """Compiles the target's sources as one batch; the compiler's complaint,
    or None."""
    args, directory = command
    if len(units) == 1:
        unit = units[0]
    else:
        unit = os.path.join(build, 'batch-check', target + '.cxx')
        os.makedirs(os.path.dirname(unit), exist_ok=True)
        text = ''.join('#include "%s"\n' % u for u in sorted(units))
        if not os.path.exists(unit) or open(unit).read() != text:
            with open(unit, 'w') as f:
                f.write(text)
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == '-o':
            skip = True
        elif arg.endswith(('.cxx', '.c')) and '/Unity/' in arg:
            out.append(unit)
        else:
            out.append(arg)
    out.append('-fsyntax-only')
    try:
        done = subprocess.run(out, cwd=directory, capture_output=True, text=True, timeout=COMPILE_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return 'no answer from the compiler within %d s' % COMPILE_TIMEOUT_S
    return None if done.returncode == 0 else (done.stderr or 'the compiler failed without a word')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(root, 'build-batch')
    failed = False
    try:
        for path, line, target in loose_usings(root):
            failed = True
            print('%s:%d: using %s at namespace scope: write the name whole' % (path, line, target))
    except ValueError as e:
        print(e)
        failed = True

    try:
        configure(root, build)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print('batch check: configuring %s failed (%s)' % (build, e))
        return 1
    targets = batches(build)
    if not targets:
        print('batch check: no batched target was found in %s' % build)
        return 1

    for target, (_, units) in sorted(targets.items()):
        try:
            found = repeats(sources_of(units))
        except ValueError as e:
            print('%s: %s' % (target, e))
            failed = True
            continue
        for label, where in found:
            failed = True
            print('%s: %s' % (target, label))
            for source, line in where:
                print('    %s:%d' % (os.path.relpath(source, root), line))

    # The largest targets first: they set the stage's wall time.
    order = sorted(targets.items(), key=lambda item: -len(sources_of(item[1][1])))
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        results = pool.map(lambda item: (item[0], compile_whole(build, item[0], *item[1])), order)
        for target, complaint in results:
            if complaint is not None:
                failed = True
                print('%s does not compile as one batch:\n%s' % (target, complaint))

    if failed:
        print('batch check failed: rename or share the names above (see vpn_batch in CMakeLists.txt), and '
              'write whole the names a header, a benchmark or a fuzz target brings in by a using at namespace '
              'scope')
        return 1
    print('batch check: %d targets, each in one batch, share no file-scope name; no header, benchmark or fuzz '
          'target has a using at namespace scope' % len(targets))
    return 0


if __name__ == '__main__':
    sys.exit(main())
