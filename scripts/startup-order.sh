#!/usr/bin/env bash
# Rewrites cmake/vpncli-startup.ld, the list of the command-line program's
# functions that a run of "state" (against the stand-in agent) and of
# "hosts" (over a one-host profile) execute, and of the read-only data
# (texts, tables) they read. The optimised link places each list side by
# side at the front of the code and of the read-only data: the kernel maps
# a file in by runs of pages, so scattered, rarely used functions or texts
# between them would cost a start memory and page faults. A function or
# text missing from the list still works, it only lies elsewhere; run this
# again after larger changes.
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
# keeps the loads of the read-only data segment (16-byte units, as file
# addresses) and checks the base against the entry point's first execution.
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
base, lo, hi = 0x108000, int(ro[2], 16), int(ro[2], 16) + int(ro[5], 16)
seen, entered = set(), False
for line in sys.stdin:
    kind, _, rest = line.strip().partition(" ")
    try:
        address = int(rest.split(",")[0], 16) - base
    except ValueError:
        address = -1
    if kind == "I":
        entered = entered or address == entry
    elif kind.startswith("SYSCALL"):
        for text, shown in re.findall(r"0x([0-9a-f]+)\(([^)]*)\)", line):
            first = int(text, 16) - base
            if lo <= first < hi:
                seen.update(range(first >> 4, (first + len(shown)) // 16 + 1))
    elif lo <= address < hi:
        seen.add(address >> 4)
if not entered:
    sys.exit("the program's entry was not seen at the expected load base")
for unit in sorted(seen):
    print(unit << 4)
PY

# Traces one command of the program in private namespaces (the program
# reads its install root and home, and the agent's port is fixed) with
# scratch file systems over both: "$1" is the command, "$2" names the
# outputs, "$3" is "calls" for a call trace as well. The data trace keeps
# every load of the read-only data segment, and the texts the program hands
# to the kernel (file names): the kernel reads those, the trace does not.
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
    if [ "$3" = calls ]; then
      valgrind --tool=callgrind --demangle=no --callgrind-out-file="$2.cg" "$5" "$1" > /dev/null 2>&1
    fi
    valgrind --tool=lackey --trace-mem=yes --trace-syscalls=yes --log-fd=9 "$5" "$1" 9>&1 > /dev/null 2>&1 \
      | python3 "$6" "$5" > "$2.data"
    kill "$agent"
    wait "$agent" || true
  ' _ "$1" "$2" "$3" "$agent" "$cli" "$scratch/reads.py"
}

trace state "$scratch/state" calls
trace hosts "$scratch/hosts" calls
nm --defined-only "$cli" | awk '$2 ~ /^[tTwW]$/ {print $3}' > "$scratch/defined"
cat > "$scratch/order.py" <<'PY'
import bisect
import re
import sys

defined_path, state_cg, hosts_cg, map_path, state_data, hosts_data, known_path = sys.argv[1:8]

# Every function callgrind names ("fn=(n) name" and "cfn=(n) name" in its
# compressed format; "'2" marks a recursion level), kept when it is one of
# the program's own code symbols. Not by callgrind's object: functions in
# the section this list makes are not counted to the program's object.
defined = set(open(defined_path).read().split())
def executed(path):
    found = set()
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"^c?fn=\(\d+\) (.*)$", line.rstrip("\n"))
        if m:
            found.add(re.sub(r"'\d+$", "", m.group(1)))
    return found & defined
# State's own functions, then those both commands run, then hosts' own: each
# command's functions form one unbroken run, so neither maps the other's.
state, hosts = executed(state_cg), executed(hosts_cg)
names = sorted(state - hosts) + sorted(state & hosts) + sorted(hosts - state)
# A complete-object constructor or destructor (C1, D1) is an alias of the
# base-object one (C2, D2), whose section holds the code; main and the static
# initialisers lie in .text.startup sections.
def sections(name):
    found = [".text." + name, ".text.startup." + name]
    base = re.sub(r"([CD])1([EI])", r"\g<1>2\g<2>", name)
    if base != name:
        found.append(".text." + base)
    return " ".join(found)

# The read-only data: the map names the input section (file and section) at
# every address of the two output sections of read-only data (this list's
# and the rest), and a section is listed once a run read from it. The file
# is named too: static initialisers' names repeat across files, and the
# texts that the compiler could not give a function lie in each file's own
# pool.
def rodata_sections(path):
    found, current, pending = [], None, None
    for line in open(path):
        m = re.match(r"^(\.\S+)", line)
        if m:
            current = m.group(1)
        if current not in (".rodata", ".rodata.startpath"):
            continue
        m = re.match(r"^ (\.rodata\S*)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+))?\s*$", line)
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
layout = rodata_sections(map_path)
starts = [s[0] for s in layout]
def pattern(section, origin):
    # "vpn/libvpnapi.a(File.cpp.o)" or a plain object's path.
    m = re.match(r"^.*/([^/(]+\.a)\(([^)]+)\)$", origin)
    where = "*%s:%s" % m.groups() if m else "*/" + origin.split("/")[-1]
    return "%s(%s)" % (where, section)
# The link merges equal texts and constants of the sections that share an
# output section, so a run reads a shared text from whichever section kept
# it: once that section moves here, the next link may keep the text in
# another one, which the next pass finds. Sections found stay listed.
known = {"state": [], "hosts": []}
for line in open(known_path):
    command, entry = line.rstrip("\n").split("\t", 1)
    known[command].append(entry)
outside = 0
for command, path in (("state", state_data), ("hosts", hosts_data)):
    for line in open(path):
        unit = int(line)
        i = bisect.bisect_right(starts, unit) - 1
        # A 16-byte unit can straddle two sections: count each it touches.
        for j in (i, i + 1):
            if 0 <= j < len(layout) and layout[j][0] < unit + 16 and unit < layout[j][0] + layout[j][1]:
                entry = pattern(layout[j][2], layout[j][3])
                if entry not in known[command]:
                    known[command].append(entry)
                    outside += layout[j][4] == ".rodata"
with open(known_path, "w") as out:
    for command in ("state", "hosts"):
        for entry in known[command]:
            out.write("%s\t%s\n" % (command, entry))
state_read, hosts_read = set(known["state"]), set(known["hosts"])
# The texts of every listed function go in too, read or not: a run reads a
# text that several sections hold from whichever one the link kept, and
# these are the sections the functions name. Each command's data first,
# the state's run ahead of the hosts' one, as for the functions.
def texts(functions):
    found = []
    for name in functions:
        # Named after the code's symbol: the base-object one for C1 and D1.
        name = re.sub(r"([CD])1([EI])", r"\g<1>2\g<2>", name)
        found.append("*(.rodata.%s.str1.1 .rodata.%s.str1.8)" % (name, name))
    return found
data = (sorted(state_read - hosts_read) + sorted(state_read & hosts_read)
        + texts(sorted(state - hosts) + sorted(state & hosts))
        + sorted(hosts_read - state_read) + texts(sorted(hosts - state)))

print("/* Generated by scripts/startup-order.sh: the functions of vpncli that")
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
    print("    *(%s)" % sections(name))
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
for entry in data:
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
  python3 "$scratch/order.py" "$scratch/defined" "$scratch/state.cg" "$scratch/hosts.cg" "$cli.map" \
    "$scratch/state.data" "$scratch/hosts.data" "$scratch/known" 2> "$scratch/outside" > "$scratch/order.ld"
  cp "$scratch/order.ld" "$root/cmake/vpncli-startup.ld"
}
order
for pass in 1 2 3 4; do
  cmake --build "$build" --target vpncli > /dev/null
  trace state "$scratch/state" data
  trace hosts "$scratch/hosts" data
  order
  [ "$(cat "$scratch/outside")" = 0 ] && break
  echo "pass $pass: $(cat "$scratch/outside") more read-only data sections read" >&2
done
cmake --build "$build" --target vpncli > /dev/null
echo "cmake/vpncli-startup.ld: $(grep -c '^    \*(\.text' "$root/cmake/vpncli-startup.ld") functions," \
  "$(grep -c '^    \*[^(].*(\.rodata' "$root/cmake/vpncli-startup.ld") read-only data sections"
