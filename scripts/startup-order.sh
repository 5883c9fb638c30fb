#!/usr/bin/env bash
# Rewrites cmake/vpncli-startup.ld, the list of the command-line program's
# code sections that a run of "state" (against the stand-in agent) and of
# "hosts" (over a one-host profile) execute, and of the read-only data
# (texts, tables) they read. The optimised link places each list side by
# side at the front of the code and of the read-only data: the kernel maps
# a file in by runs of pages, so scattered, rarely used functions or texts
# between them would cost a start memory and page faults. Sections are
# named with their object file: a local copy of a function (a clone of a
# library template, say) exists once per file, and only the copies a run
# executes belong in the list. A function or text missing from the list
# still works, it only lies elsewhere; run this again after larger changes.
#
#   scripts/startup-order.sh [build dir]     (needs root and valgrind)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cli=$build/vpn/Api/apiDoc/examples/CLI/vpncli
agent=$build/tests/peers/standin-agent
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The link writes its map beside the program: it names the input section
# (object file and section) at every address.
[ -f "$cli.map" ] || { echo "$cli.map missing: build the release flavour first" >&2; exit 1; }

# Valgrind loads a position-independent program at a fixed base. The filter
# keeps the instructions executed in the code segment ("C", as file
# addresses: code compiled for size packs functions without padding, so a
# coarser unit would mistake a neighbour for the one that ran), the loads of
# the read-only data segment ("D", 16-byte units), and checks the base
# against the entry point's first execution.
cat > "$scratch/reads.py" <<'PY'
import re
import subprocess
import sys
program = sys.argv[1]
header = subprocess.run(["readelf", "-lhW", program], capture_output=True, text=True, check=True).stdout
entry = next(int(line.split()[-1], 16) for line in header.splitlines() if "Entry point" in line)
# The first read-only LOAD after the code: .rodata and the unwind tables.
loads = [line.split() for line in header.splitlines() if line.split()[:1] == ["LOAD"]]
ro = next(f for f in loads if f[6] == "R" and int(f[2], 16) > entry)
code = next(f for f in loads if f[6] == "R" and f[7] == "E")
base, lo, hi = 0x108000, int(ro[2], 16), int(ro[2], 16) + int(ro[5], 16)
code_lo, code_hi = int(code[2], 16), int(code[2], 16) + int(code[5], 16)
seen, ran, entered = set(), set(), False
for line in sys.stdin:
    kind, _, rest = line.strip().partition(" ")
    try:
        address = int(rest.split(",")[0], 16) - base
    except ValueError:
        address = -1
    if kind == "I":
        entered = entered or address == entry
        if code_lo <= address < code_hi:
            ran.add(address)
    elif kind.startswith("SYSCALL"):
        for text, shown in re.findall(r"0x([0-9a-f]+)\(([^)]*)\)", line):
            first = int(text, 16) - base
            if lo <= first < hi:
                seen.update(range(first >> 4, (first + len(shown)) // 16 + 1))
    elif lo <= address < hi:
        seen.add(address >> 4)
if not entered:
    sys.exit("the program's entry was not seen at the expected load base")
for unit in sorted(ran):
    print("C", unit)
for unit in sorted(seen):
    print("D", unit << 4)
PY

# Traces one command of the program in private namespaces (the program
# reads its install root and home, and the agent's port is fixed) with
# scratch file systems over both: "$1" is the command, "$2" names the
# output. The trace keeps every instruction of the code segment, every load
# of the read-only data segment, and the texts the program hands to the
# kernel (file names): the kernel reads those, the trace does not.
trace() {
  unshare --net --mount --propagation private bash -euo pipefail -c '
    ip link set lo up
    mount -t tmpfs none /opt
    mount -t tmpfs none /root
    mkdir -p /opt/velmora/keystrand/profile
    if [ "$1" = hosts ]; then
      printf "%s\n" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" \
        "<Profile><ServerList><HostEntry><HostName>A</HostName><HostAddress>a.example.net</HostAddress>" \
        "</HostEntry></ServerList></Profile>" > /opt/velmora/keystrand/profile/one.xml
    fi
    "$4" connected 2 > "$2.agent.log" 2>&1 &
    agent=$!
    sleep 0.5
    valgrind --tool=lackey --trace-mem=yes --trace-syscalls=yes --log-fd=9 "$5" "$1" 9>&1 > /dev/null 2>&1 \
      | python3 "$6" "$5" > "$2.data"
    kill "$agent"
    wait "$agent" || true
  ' _ "$1" "$2" "" "$agent" "$cli" "$scratch/reads.py"
}

trace state "$scratch/state"
trace hosts "$scratch/hosts"
cat > "$scratch/order.py" <<'PY'
import bisect
import os
import re
import subprocess
import sys

map_path, state_trace, hosts_trace, known_path, build_dir = sys.argv[1:6]

def traced(path, kind):
    return [int(line.split()[1]) for line in open(path) if line.startswith(kind + " ")]

# The map names the input section (section name, and the object file it
# came from) at every address of the given output sections.
def input_sections(path, outputs):
    found, current, pending = [], None, None
    for line in open(path):
        m = re.match(r"^(\.\S+)", line)
        if m:
            current = m.group(1)
        if current not in outputs:
            continue
        m = re.match(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+))?\s*$", line)
        if m and m.group(2):
            found.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4), current))
            continue
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)\s*$", line)
        if m and pending:
            found.append((int(m.group(1), 16), int(m.group(2), 16), pending, m.group(3), current))
        pending = None
    return sorted(s for s in found if s[1] > 0)
def pattern(section, origin):
    # "vpn/libvpnapi.a(File.cpp.o)" or a plain object's path.
    m = re.match(r"^.*/([^/(]+\.a)\(([^)]+)\)$", origin)
    where = "*%s:%s" % m.groups() if m else "*/" + origin.split("/")[-1]
    return "%s(%s)" % (where, section)
# The input sections that hold any of the traced units (addresses of the
# given width), in the order first met; a unit may cover several sections:
# each counts.
def holding(layout, units, width):
    starts = [s[0] for s in layout]
    found = {}
    for unit in units:
        j = max(bisect.bisect_right(starts, unit) - 1, 0)
        while j < len(layout) and layout[j][0] < unit + width:
            if unit < layout[j][0] + layout[j][1]:
                found.setdefault(layout[j][:4], None)
            j += 1
    return list(found)

# The code: every input section of the program's code a run executed (the C
# run-time's entry and helpers are listed ahead of the rest by name). State's
# own sections, then those both commands run, then hosts' own: each
# command's code forms one unbroken run, so neither maps the other's.
code = [s for s in input_sections(map_path, (".text.startpath", ".text")) if not re.search(r"/(S?crt1|crtbeginS?)\.o$", s[3])]
def ran(path):
    return {pattern(s[2], s[3]): s for s in holding(code, traced(path, "C"), 1)}
state, hosts = ran(state_trace), ran(hosts_trace)
names = sorted(set(state) - set(hosts)) + sorted(set(state) & set(hosts)) + sorted(set(hosts) - set(state))

# The read-only data: a section of the two output sections of read-only
# data (this list's and the rest) is listed once a run read from it. The
# file is named too: static initialisers' names repeat across files, and
# the texts that the compiler could not give a function lie in each file's
# own pool.
layout = input_sections(map_path, (".rodata", ".rodata.startpath"))
outer = {s[:4] for s in layout if s[4] == ".rodata"}
# The link merges equal texts and constants of the sections that share an
# output section, so a run reads a shared text from whichever section kept
# it: once that section moves here, the next link may keep the text in
# another one, which the next pass finds. Sections found stay listed.
known = {"state": [], "hosts": []}
for line in open(known_path):
    command, entry = line.rstrip("\n").split("\t", 1)
    known[command].append(entry)
outside = 0
for command, path in (("state", state_trace), ("hosts", hosts_trace)):
    for section in holding(layout, traced(path, "D"), 16):
        entry = pattern(section[2], section[3])
        if entry not in known[command]:
            known[command].append(entry)
            outside += section in outer
with open(known_path, "w") as out:
    for command in ("state", "hosts"):
        for entry in known[command]:
            out.write("%s\t%s\n" % (command, entry))
state_read, hosts_read = set(known["state"]), set(known["hosts"])
# The read-only data every listed function refers to goes in too, read or
# not (a run may take another path than the traced one). The function's own
# relocations name the sections that hold its texts and tables in its
# object file. For merged texts this is the only way: the link keeps one
# copy of equal texts per output section, in whichever input section it
# meets first, so a run reads a text from a section no function names, and
# listing that one only moves the copy elsewhere. Each command's data
# first, the state's run ahead of the hosts' one, as for the code.
def data_references(origins):
    files = {}
    for origin in origins:
        files.setdefault(re.sub(r"\(.*\)$", "", origin), set()).add(origin)
    refs = {}
    for path in files:
        listing = subprocess.run(["readelf", "-SsrW", os.path.join(build_dir, path)],
                                 capture_output=True, text=True, check=True).stdout
        origin, names, symbols, relocs, current = path, {}, {}, [], None
        for line in listing.splitlines():
            if line.startswith("File: "):
                # Named as the map names it: relative to the build folder.
                origin = path + line[6:][len(os.path.join(build_dir, path)):]
                names = {}
                continue
            m = re.match(r"^\s+\[\s*(\d+)\] (\S+)", line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = re.match(r"^Relocation section '\.rela(\S+)'", line)
            if m:
                current = m.group(1)
                continue
            m = re.match(r"^[0-9a-f]{16}\s+[0-9a-f]{16}\s+\S+\s+[0-9a-f]{16}\s+(\S+)", line)
            if m and current and current.startswith(".text"):
                relocs.append((origin, current, m.group(1)))
                continue
            m = re.match(r"^\s+\d+: [0-9a-f]{16}\s+\d+\s+\S+\s+\S+\s+\S+\s+(\d+) (\S+)$", line)
            if m:
                symbols[(origin, m.group(2))] = names.get(m.group(1), "")
                continue
        for origin_, code_section, symbol in relocs:
            target = symbol if symbol.startswith(".rodata") else symbols.get((origin_, symbol), "")
            if target.startswith(".rodata"):
                refs.setdefault((origin_, code_section), set()).add(target)
        relocs = []
    return refs
references = data_references({s[3] for s in list(state.values()) + list(hosts.values())})
def texts(entries, sections):
    found = []
    for entry in entries:
        origin, section = sections[entry][3], sections[entry][2]
        where = entry[:-1].split("(", 1)[0]
        for target in sorted(references.get((origin, section), ())):
            text = "%s(%s)" % (where, target)
            if text not in found:
                found.append(text)
    return found
data = (sorted(state_read - hosts_read) + sorted(state_read & hosts_read)
        + texts(sorted(set(state) - set(hosts)) + sorted(set(state) & set(hosts)), {**hosts, **state})
        + sorted(hosts_read - state_read) + texts(sorted(set(hosts) - set(state)), hosts))

print("/* Generated by scripts/startup-order.sh: the code of vpncli that")
print("   start-up, state and hosts run, and the read-only data they read,")
print("   placed together ahead of the rest. */")
print("SECTIONS")
print("{")
# Exit runs _fini: keep it beside the start-up code instead of behind all
# of .text, where it alone would cost a run of code pages.
print("  .fini : { KEEP (*(SORT_NONE(.fini))) }")
print("  .text.startpath :")
print("  {")
# The C run-time's entry and its init/exit helpers run in every start too.
print("    *crt1.o(.text) *crtbegin*.o(.text)")
for name in names:
    print("    " + name)
print("  }")
print("}")
print("INSERT BEFORE .text;")
print()
print("SECTIONS")
print("{")
# Inserted as an orphan would be, that is behind the code and ahead of the
# default layout's step to the read-only segment's page: take that step
# here, or the data would share the last page of code and be executable.
print("  .rodata.startpath ALIGN(CONSTANT (MAXPAGESIZE)) :")
print("  {")
for entry in dict.fromkeys(data):
    print("    " + entry)
print("  }")
print("}")
print("INSERT BEFORE .rodata;")
# How many read sections still lay outside this list's output section.
print(outside, file=sys.stderr)
PY

# The first link has the data where the current list put it; each pass
# relinks with the new list and traces again, until no run reads data that
# lies outside the list.
: > "$scratch/known"
order() {
  python3 "$scratch/order.py" "$cli.map" "$scratch/state.data" "$scratch/hosts.data" "$scratch/known" "$build" \
    2> "$scratch/outside" > "$scratch/order.ld"
  cp "$scratch/order.ld" "$root/cmake/vpncli-startup.ld"
}
order
for pass in 1 2 3 4; do
  cmake --build "$build" --target vpncli > /dev/null
  trace state "$scratch/state"
  trace hosts "$scratch/hosts"
  order
  [ "$(cat "$scratch/outside")" = 0 ] && break
  echo "pass $pass: $(cat "$scratch/outside") more read-only data sections read" >&2
done
cmake --build "$build" --target vpncli > /dev/null
echo "cmake/vpncli-startup.ld: $(grep -c '^    \*[^(]*(\.text' "$root/cmake/vpncli-startup.ld") code sections," \
  "$(grep -c '^    \*[^(].*(\.rodata' "$root/cmake/vpncli-startup.ld") read-only data sections"
