#!/usr/bin/env bash
# The notices of the Windows release cover what the programs hold of others'
# code. Every piece the linker put into quilvane-STEPS.exe and
# quilvane-render-STEPS.exe (the linker maps the build writes beside them)
# is traced to its library, and for the MinGW-w64 runtime to its source file
# (from the debugging information of the library) and that file's licence
# (from Debian's copyright file of mingw-w64-common, the last matching
# pattern winning); CLI11's headers show as symbols of its namespace. Each
# licence found must have its section in packaging/windows/THIRD-PARTY-NOTICES.txt
# with the licence's text as Debian's copyright files give it; a piece of
# code that no section covers fails the test.
# Called by CTest in the Windows build as: windows_notices.sh STEPS BUILD_DIR SOURCE_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/prologue.sh"
notices="$source/packaging/windows/THIRD-PARTY-NOTICES.txt"
[ -f "$notices" ] || { echo "FAIL: no $notices"; exit 1; }
for program in "quilvane-$steps.exe" "quilvane-render-$steps.exe"; do
  [ -f "$build/$program.map" ] || { fail "no linker map $program.map"; continue; }
  x86_64-w64-mingw32-nm -C "$build/$program" >"$work/$program.symbols" 2>/dev/null
  python3 - "$build/$program.map" "$work/$program.symbols" "$notices" "$source/tests/scripts/lib" \
    <<'PY' || fail "$program: the notices do not cover what it holds"
import os, re, subprocess, sys
map_path, symbols_path, notices_path, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import dep5

MINGW_LIB = "/usr/x86_64-w64-mingw32/lib/"
GCC_LIB = "/usr/lib/gcc/x86_64-w64-mingw32/"
DEBIAN = "/usr/share/doc/{}/copyright"
mingw = dep5.read(DEBIAN.format("mingw-w64-common"))

# The sections of the notices, each with its heading and the licence texts
# it must hold: (Debian package whose copyright file has the text, licence
# name there), or a marker of GCC's exception, whose file is not in the
# machine-readable format.
GCC_EXCEPTION = ("gcc-mingw-w64-base", "GCC RUNTIME LIBRARY EXCEPTION")
SECTIONS = {
    "mingw-w64": (r"The MinGW-w64 runtime", [("mingw-w64-common", "ZPL-2.1")]),
    "gdtoa": (r"gdtoa\b.*", [("mingw-w64-common", "Lucent"), ("mingw-w64-common", "David-Gay")]),
    "printf": (r"printf of the MinGW-w64 runtime", [("mingw-w64-common", "Keith-Marshall")]),
    "winpthreads": (r"winpthreads\b.*", [("mingw-w64-common", "expat"),
                                         ("mingw-w64-common", "BSD-3-clause-Lockless")]),
    "gcc": (r"The GCC runtime libraries.*", [GCC_EXCEPTION]),
    "zlib": (r"zlib\b.*", [("libz-mingw-w64-dev", "Zlib")]),
    "cli11": (r"CLI11\b.*", [("libcli11-dev", "BSD-3-clause")]),
}
# The licences of the MinGW-w64 sources and the section that covers each;
# public-domain code needs none.
MINGW_LICENCES = {"ZPL-2.1": "mingw-w64", "Lucent": "gdtoa", "David-Gay": "gdtoa",
                  "Keith-Marshall": "printf", "public-domain": None}

cu_names = {}
def sources_of(archive):
    """Member name -> source file named by its debugging information."""
    if archive not in cu_names:
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "--dwarf=info", "--dwarf-depth=1",
                              archive], capture_output=True, text=True).stdout
        names, member = {}, None
        for line in out.splitlines():
            m = re.match(r"^(\S+?):\s+file format", line)
            if m:
                member = os.path.basename(m.group(1))
            m = re.search(r"DW_AT_name\s*:.*?(\S+)$", line)
            if m and member and member not in names:
                names[member] = m.group(1)
        cu_names[archive] = names
    return cu_names[archive]

def mingw_sections(archive, member):
    source = sources_of(archive).get(member)
    if source is None:
        # An import stub (made from the runtime's .def files) carries no
        # debugging information.
        licences = {dep5.licence_of(mingw, "mingw-w64-crt/lib64/x.def")}
    elif source.startswith("./"):
        path = source[2:]
        if path.startswith("mingw-w64-libraries/winpthreads/"):
            return {"winpthreads"} if dep5.licence_of(mingw, path) != "public-domain" else set()
        licences = {dep5.licence_of(mingw, path)}
    else:
        licences = dep5.licences_of_bare_name(mingw, source, "mingw-w64-crt/")
    sections = set()
    for licence in licences:
        if licence not in MINGW_LICENCES:
            raise LookupError(f"{member} ({source}) is under {licence!r}, which no section covers")
        if MINGW_LICENCES[licence]:
            sections.add(MINGW_LICENCES[licence])
    return sections

def sections_of(archive, member):
    path = os.path.normpath(archive)
    name = os.path.basename(path)
    if not path.startswith("/"):
        return set()  # this build's own libraries and objects
    if path.startswith(GCC_LIB) and (name in ("libstdc++.a", "libgcc.a", "libgcc_eh.a") or
                                     re.fullmatch(r"crt(begin|end)\.o", name)):
        return {"gcc"}
    if name == "libz.a":
        return {"zlib"}
    if path.startswith(MINGW_LIB):
        return mingw_sections(path, member if member else name)
    raise LookupError(f"{path}({member}) is from no library the notices know")

text = open(map_path).read()
included = text.split("Archive member included to satisfy reference by file (symbol)", 1)[1]
included = re.split(r"\n(Discarded input sections|Allocating common symbols|Memory Configuration)", included)[0]
pieces = set(re.findall(r"^(\S+\.a)\((\S+)\)$", included, re.M))
pieces |= {(p, None) for p in re.findall(r"^LOAD (\S+\.o(?:bj)?)$", text, re.M)}
pieces = {(p, m) for p, m in pieces if not p.endswith(".obj")}

needed, ok = {}, True
for archive, member in sorted(pieces, key=lambda p: (p[0], p[1] or "")):
    try:
        for section in sections_of(archive, member):
            needed.setdefault(section, f"{os.path.basename(archive)}({member or ''})")
    except LookupError as error:
        print(f"  {error}")
        ok = False
symbols = open(symbols_path).read()
if not symbols.strip():
    print("  the program has no symbol table; CLI11 cannot be looked for")
    ok = False
if re.search(r" CLI::", symbols):
    needed.setdefault("cli11", "symbols of namespace CLI")

notices = open(notices_path).read()
notice_words = dep5.words(notices)
headings = re.findall(r"^\d+\. (.+)\n-+$", notices, re.M)
for section, example in sorted(needed.items()):
    heading, texts = SECTIONS[section]
    if not any(re.fullmatch(heading, h) for h in headings):
        print(f"  no section '{heading}' for {example}")
        ok = False
    for package, licence in texts:
        if (package, licence) == GCC_EXCEPTION:
            full = open(DEBIAN.format(package)).read()
            start = full.index(licence)
            end = full.index("requirements of the license of GCC.", start)
            wanted = full[start:end]
        else:
            wanted = dep5.licence_text(dep5.read(DEBIAN.format(package)), licence)
        if wanted is None or dep5.words(wanted) not in notice_words:
            print(f"  the {licence} text of {package} is not in the notices ({example})")
            ok = False
print(f"  {os.path.basename(map_path)[:-4]}: {', '.join(sorted(needed))}")
sys.exit(0 if ok and needed else 1)
PY
done
finish_checks "Windows third-party notices"
