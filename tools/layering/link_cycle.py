#!/usr/bin/env python3
"""Measures how the engine's sources depend on one another at link time.

`readelf` lists what each engine object defines and what it leaves undefined; an
undefined symbol is an arrow to the object that defines it (strongly; to its
weak definers only when nobody defines it strongly and the object has no copy
of its own). The strongly connected components of that graph are the link
cycles: every file in one needs every other to link.

The objects are either every engine source compiled on its own (a build
folder configured with -DCORVID_UNITY=OFF, such as the sanitizer build;
--build makes one) or the normal build's unity batches, whose sources are
told apart by the batch objects' debug information, relocations and machine
code (see "Unity batches" below): the arrows are between files either way.
Sources compiled each on its own are the exact measure (the link_cycles test
reads the sanitizer build's objects); the unity batches give the same
largest cycles, and a few small ones a file or a few different.

    tools/layering/link_cycle.py [--build] [--dir build-files]
        the largest cycle in files and per area, the other cycles, and the
        include arrows from the lower layers up into the engine
    tools/layering/link_cycle.py --calls Run [--from Sound]
        the symbols that objects of the largest cycle (of area Sound) take
        from objects of area Run: what keeps Run in the cycle
    tools/layering/link_cycle.py --members Sound
        the files of area Sound that are in the largest cycle
    tools/layering/link_cycle.py --dir build --check 30
        fails (exit status 1) when a cycle holds more than 30 files, when a
        file of Files/Function is in a cycle with a file of another area, or
        when the drawing primitives or anything below them are in a cycle
        with Sprite, Room, Sequence or Object (the link_cycles test runs it
        on the sanitizer build's objects)
    tools/layering/link_cycle.py --self-test
        compiles small objects that hide a reference in each way the
        reading above handles and checks that the arrows are found
        (the link_cycle_self_test test)

An area is the folder below Files/ (Files/Run) or below Platform/
(Platform/GPU, named "Platform/GPU").
"""

import argparse
import bisect
import collections
import multiprocessing
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# The lower layers: they never include an engine header (the issue of layers
# that call up); an include from one of them into another area is an upward
# arrow.
LOWER_AREAS = {"Base", "Code", "Script", "Support", "DataFile", "Renderer", "Image"}

STRONG_TYPES = set("TDBRGSCu")
WEAK_TYPES = set("WVvw")


def build(directory, jobs):
    if not os.path.exists(os.path.join(directory, "build.ninja")):
        subprocess.check_call(["cmake", "-S", ROOT, "-B", directory, "-G", "Ninja",
                               "-DCORVID_UNITY=OFF", "-DCORVID_BUILD_TESTS=OFF",
                               "-DCORVID_BUILD_BENCH=OFF"])
    subprocess.check_call(["cmake", "--build", directory, "-j", str(jobs), "--target", "corvid_engine"])


def engine_objects(directory):
    """The engine's objects by node name, and each node's sources: a source
    compiled on its own is a node of itself, a unity batch
    ("unity/corvid_engine_Files_Code_0") a node of the sources it includes."""
    base = os.path.join(directory, "CMakeFiles", "corvid_engine.dir")
    if not os.path.isdir(base):
        sys.exit(f"link_cycle: {base} not found (give a configured build folder, or pass --build)")
    objects, members = {}, {}
    for folder, _, files in os.walk(base):
        for name in files:
            if not name.endswith(".cpp.o"):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, base)[:-len(".o")]
            if rel.startswith("unity/"):
                batch = os.path.join(directory, rel)
                # An object left by a batch an earlier configure made.
                if not os.path.exists(batch):
                    continue
                with open(batch, encoding="utf-8") as handle:
                    sources = [match.group(1) for match in map(INCLUDE.match, handle) if match]
                node = rel[:-len(".cpp")]
                objects[node], members[node] = path, sources
                continue
            # Generated sources live in the build folder; name them by file.
            rel = re.sub(r"^(\.\./)+", "", os.path.normpath(rel))
            # An object left by a source that was moved or removed since.
            if rel.startswith(("Files/", "Platform/")) and not os.path.exists(os.path.join(ROOT, rel)):
                continue
            objects[rel], members[rel] = path, [rel]
    return objects, members


def area_of(source):
    parts = source.split("/")
    if parts[0] == "Files" and len(parts) > 2:
        return parts[1]
    if parts[0] == "Platform" and len(parts) > 2:
        return "Platform/" + parts[1]
    return "(generated)" if len(parts) <= 2 or parts[0] not in ("Files", "Platform") else parts[0]


def files_of(component, members):
    return [source for node in component for source in members[node]]


# The undefined-behaviour sanitizer's dynamic type checks (-fsanitize=vptr)
# keep a record of each member access through a pointer to a polymorphic
# class, in the object's writable data (.data); the record names the static
# type's typeinfo, which lives with the class's key function, and makes the
# object keep a copy of the typeinfo of a template class it names, which
# names its bases' in turn. Code that only reads a class's members through a
# pointer would need that class's file only in a sanitized build, so those
# names are the sanitizer's, not the source's: a typeinfo the object names
# from nowhere else (code, exception tables, vtables, typeinfo the object
# needs for them) is no arrow.
SANITIZER_TYPE_CHECK = ("__ubsan_handle_dynamic_type_cache_miss", "__ubsan_handle_dynamic_type_cache_miss_abort")


def sanitizer_typeinfo(relocations):
    """The typeinfo names an object's sanitizer records alone name, from its
    relocations as readelf lists them."""
    named = collections.defaultdict(set)  # section -> typeinfo names its relocations name
    section = None
    for line in relocations:
        if line.startswith("Relocation section"):
            section = line.split("'")[1]
            continue
        fields = line.split()
        if len(fields) >= 5 and fields[4].startswith("_ZTI"):
            named[section].add(fields[4])
    # A typeinfo of the object's own in a section of its own (a template
    # class's copy) names its bases only when something it needs names it.
    own = {section: section[len(".rela.data.rel.ro."):] for section in named
           if section.startswith(".rela.data.rel.ro._ZTI")}
    needed = set()
    for section, names in named.items():
        if section != ".rela.data" and section not in own:
            needed |= names
    grown = True
    while grown:
        grown = False
        for section, typeinfo in own.items():
            if typeinfo in needed and not named[section] <= needed:
                needed |= named[section]
                grown = True
    return set().union(*named.values()) - needed


# A symbol table row of `readelf -W -s`: Num: Value Size Type Bind Vis Ndx Name.
SYMBOL_ROW = re.compile(r"^\s*\d+:\s+[0-9a-f]+\s+\S+\s+(\w+)\s+(\w+)\s+\w+\s+(\S+)\s+(\S+)")


def object_symbols(path):
    """One object's names: (defined strongly, weakly, undefined). One readelf
    call reads the symbol table and the relocations (nm, which loads its
    plugins for every object, took several times as long)."""
    out = readelf(path, "-s", "-r")
    strong_here, weak_here, undefined_here = set(), set(), set()
    relocations = []
    for line in out.splitlines():
        row = SYMBOL_ROW.match(line)
        if not row:
            relocations.append(line)
            continue
        kind, bind, index, name = row.groups()
        if kind in ("SECTION", "FILE"):
            continue
        if bind == "WEAK":
            weak_here.add(name)  # defined weakly, or a weak reference
        elif bind == "GLOBAL":
            if index == "UND":
                undefined_here.add(name)
            elif index != "ABS":
                strong_here.add(name)
        elif bind == "UNIQUE":
            strong_here.add(name)
    if undefined_here.intersection(SANITIZER_TYPE_CHECK):
        undefined_here -= sanitizer_typeinfo(relocations)
    return strong_here, weak_here, undefined_here


def read_symbols(objects, jobs):
    defined, weak, undefined = {}, {}, {}
    sources = list(objects)
    with multiprocessing.Pool(max(1, jobs)) as pool:
        found = pool.map(object_symbols, [objects[source] for source in sources])
    for source, (strong_here, weak_here, undefined_here) in zip(sources, found):
        defined[source], weak[source], undefined[source] = strong_here, weak_here, undefined_here
    return defined, weak, undefined


def link_arrows(sources, strong, weak, needs, edges):
    """Adds to edges an arrow from each source to the definers of the names
    it needs and has no copy of: its strong definers, else its weak ones."""
    strong_owner, weak_owners = collections.defaultdict(list), collections.defaultdict(list)
    for source in sources:
        for name in strong.get(source, ()):
            strong_owner[name].append(source)
        for name in weak.get(source, ()):
            weak_owners[name].append(source)
    for source in sources:
        has = strong.get(source, set()) | weak.get(source, set())
        for name in needs.get(source, ()):
            if name in has:
                continue
            for owner in strong_owner.get(name) or weak_owners.get(name) or []:
                if owner != source:
                    edges[source][owner].add(name)
    return edges


def build_graph(objects, jobs):
    defined, weak, undefined = read_symbols(objects, jobs)
    return link_arrows(objects, defined, weak, undefined,
                       collections.defaultdict(lambda: collections.defaultdict(set)))


# ---------------------------------------------------------------------------
# Unity batches: the files inside a batch's object.
#
# A batch object holds the code of several sources. Each defined function and
# variable is given the source it was written in: its definition's file in the
# debug information (every build has at least the line tables and the
# descriptions of functions and external variables, -g1); aliases share their
# body's, a class's vtable and type information go with its key function.
# Each relocation is an arrow from the function or variable it lies in (found
# by address) to the symbol it names. A call inside code the optimiser inlined
# from another source of the batch belongs to that source (the line table
# says where the code was written), and the function it lies in needs that
# source, as compiled alone it would call it; so does a function whose code
# holds any line of another source of the batch (inlined code that names
# nothing, or only a variable local to its file). A call or jump between two
# functions of the batch's main code section that the assembler resolved
# leaves no relocation: those are read from the machine code. A source's
# arrows are followed through the code of no source (inline functions and
# templates of headers, of which each source compiled alone keeps its own
# copy; the compiler's parts); an arrow that reaches another source of the
# batch, or leaves the batch, is an arrow of the source. The batch's static
# initialiser counts only for the calls it makes from a source's lines.
#
# What stays hidden: inlined code the line table (-g1) gives no line of its
# own, a data reference the optimiser scheduled into another source's inlined
# code, and a call the optimiser folded away or devirtualised inside the
# batch (which compiled alone would be a call through the vtable). Against the
# same sources compiled one by one this finds the same largest cycles (the
# runtime's, the instances' with rooms and physics, the sound's); a few small
# ones come out a file or a few smaller or larger.

PC_RELATIVE = ("PC32", "PLT32", "GOTPCREL", "PC64")


def readelf(path, *options):
    return subprocess.run(["readelf", "-W", *options, path], capture_output=True, text=True).stdout


DIE = re.compile(r"^\s*<\d+><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\)")
ATTRIBUTE = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")
FILE_ENTRY = re.compile(r"^\s+(\d+)\s+\S.*?(?:\): |\s)([^\s:]+)\s*$")
LINE_ADDRESS = re.compile(r"(?:to|Address to) (0x[0-9a-f]+|0)\b")
LINE_FILE = re.compile(r"Set File Name to entry (\d+)")
# The entries whose names and files the definitions need.
NAMED_TAGS = {"DW_TAG_subprogram", "DW_TAG_variable", "DW_TAG_member"}
NAMED_ATTRIBUTES = {"DW_AT_linkage_name", "DW_AT_MIPS_linkage_name", "DW_AT_name", "DW_AT_decl_file",
                    "DW_AT_specification", "DW_AT_abstract_origin", "DW_AT_low_pc", "DW_AT_ranges",
                    "DW_AT_location"}


def die_reference(value):
    match = re.search(r"<0x([0-9a-f]+)>", value)
    return int(match.group(1), 16) if match else None


def debug_facts(path):
    """From one object's debug information: symbol name -> the base name of
    the file its definition was written in; the line table's file index ->
    base name; and the line table's sequences [(first address, end address,
    [(address, file index)])]."""
    out = readelf(path, "--debug-dump=rawline,info")
    files, dies, definitions, sequences = {}, {}, [], []
    in_files = False
    attributes = None
    rows, address, file, start = [], 0, 1, None
    for line in out.splitlines():
        if line.startswith("    <"):
            if attributes is not None:
                match = ATTRIBUTE.match(line)
                if match and match.group(1) in NAMED_ATTRIBUTES:
                    value = match.group(2).strip()
                    # Strings come as "(strp) (indirect string, offset: 0x..): text".
                    attributes[match.group(1)] = value.rsplit("): ", 1)[-1] if "offset: 0x" in value else value
            continue
        if line.startswith(" <"):
            match = DIE.match(line)
            if match:
                attributes = None
                if match.group(2) in NAMED_TAGS:
                    attributes = {}
                    dies[int(match.group(1), 16)] = attributes
                    definitions.append(attributes)
            continue
        if line.startswith("  ["):
            # A statement of the line program.
            if "Set File Name to entry" in line:
                file = int(LINE_FILE.search(line).group(1))
            elif "End of Sequence" in line:
                if start is not None:
                    sequences.append((start, address, rows))
                rows, file, start = [], 1, None
            else:
                match = LINE_ADDRESS.search(line)
                if match and ("set Address" in line or "advance Address" in line or "Advance PC" in line):
                    address = int(match.group(1), 16) if match.group(1) != "0" else 0
                    if "set Address" in line:
                        start = address
                if "Special opcode" in line or line.rstrip().endswith("Copy") or "Copy (view" in line:
                    if start is None:
                        start = address
                    rows.append((address, file))
            continue
        if "The File Name Table" in line:
            in_files = True
            continue
        if in_files:
            match = FILE_ENTRY.match(line)
            if match:
                files[int(match.group(1))] = os.path.basename(match.group(2))
            elif line.strip() and not line.strip().startswith("Entry"):
                in_files = False

    def follow(attributes, keys, depth=0):
        for key in keys:
            if key in attributes:
                return attributes[key]
        for key in ("DW_AT_specification", "DW_AT_abstract_origin"):
            if key in attributes and depth < 4:
                target = dies.get(die_reference(attributes[key]))
                if target is not None:
                    return follow(target, keys, depth + 1)
        return None

    homes = {}
    for attributes in definitions:
        if not ("DW_AT_low_pc" in attributes or "DW_AT_ranges" in attributes or "DW_AT_location" in attributes):
            continue
        name = follow(attributes, ("DW_AT_linkage_name", "DW_AT_MIPS_linkage_name")) or \
            follow(attributes, ("DW_AT_name",))
        number = follow(attributes, ("DW_AT_decl_file",))
        number = re.search(r"(\d+)\s*$", number) if number else None
        if name and number:
            homes.setdefault(name, files.get(int(number.group(1))))
    return homes, files, sequences


def last_at_or_before(entries, offset):
    """The last of entries (sorted by their first item) that starts at or
    before offset, or None."""
    index = bisect.bisect_right(entries, offset, key=lambda entry: entry[0])
    return entries[index - 1] if index else None


BRANCH = re.compile(r"^\s*([0-9a-f]+):\t(?:.*\s)?(?:call|j[a-z]+)\s+([0-9a-f]+) <")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t")


def direct_branches(path):
    """The direct calls and jumps of an object's main code section (.text):
    [(address, address of the next instruction, target)]."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-j", ".text", path],
                         capture_output=True, text=True).stdout
    branches, pending = [], None
    for line in out.splitlines():
        match = INSTRUCTION.match(line)
        if not match:
            continue
        at = int(match.group(1), 16)
        if pending is not None:
            branches.append((pending[0], at, pending[1]))
            pending = None
        branch = BRANCH.match(line)
        if branch:
            pending = (at, int(branch.group(2), 16))
    if pending is not None:
        branches.append((pending[0], pending[0] + 16, pending[1]))
    return branches


def batch_facts(node_path_sources):
    """The arrows of each source of one object: (arrows between its sources,
    the names each source needs from outside, the names each defines strongly
    and weakly)."""
    _, path, sources = node_path_sources
    by_base = {os.path.basename(source): source for source in sources}
    single = sources[0] if len(sources) == 1 else None

    sections, sizes = {}, {}
    for line in readelf(path, "-S").splitlines():
        match = re.match(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if match:
            index = int(match.group(1))
            sections[index], sizes[index] = match.group(2), int(match.group(3), 16)
    section_index = {}
    for index, name in sections.items():
        section_index.setdefault(name, index)

    symbols = []  # (value, size, type, bind, ndx, name)
    for line in readelf(path, "-s").splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":") or not fields[0][:-1].isdigit():
            continue
        value, size, kind, bind, ndx, name = int(fields[1], 16), int(fields[2], 0), fields[3], fields[4], fields[6], fields[7]
        symbols.append((value, size, kind, bind, ndx, name))
    defined = {}  # name -> symbol number
    spans = collections.defaultdict(list)  # section -> [(value, end, number)]
    for number, (value, size, kind, bind, ndx, name) in enumerate(symbols):
        if ndx in ("UND", "ABS", "COM") or kind in ("SECTION", "FILE"):
            continue
        defined.setdefault(name, number)
        if kind in ("FUNC", "OBJECT") and size > 0:
            spans[int(ndx)].append((value, value + size, number))
    # Functions the optimiser folded into one body (identical code) share it:
    # the body's arrows are each of theirs.
    folded = {}
    for section in spans.values():
        section.sort()
        merged = []
        for value, end, number in section:
            if merged and merged[-1][0] == value and merged[-1][1] == end:
                folded.setdefault(merged[-1][2], [merged[-1][2]]).append(number)
                continue
            merged.append((value, end, number))
        section[:] = merged

    def enclosing(section, offset):
        entry = last_at_or_before(spans.get(section, []), offset)
        return entry[2] if entry and offset < entry[1] else None

    homes = {}
    if single is None:
        written_in, line_table, sequences = debug_facts(path)
        if not line_table:
            sys.exit(f"link_cycle: {path} has no debug information (the check reads the unity batches' "
                     "functions and variables from it; configure with CORVID_DEBUG_INFO -g1 or more)")
        for number, (_, _, kind, _, ndx, name) in enumerate(symbols):
            if ndx in ("UND", "ABS", "COM") or kind not in ("FUNC", "OBJECT"):
                continue
            # Clones the optimiser made (".part.0", ".constprop.0") are their
            # function's.
            home = by_base.get(written_in.get(name) or written_in.get(name.split(".")[0]) or "")
            if home:
                homes[number] = home
        # Aliases (a constructor's complete and base forms) share a home.
        at = {(symbols[number][4], symbols[number][0]): home for number, home in homes.items()}
        for number, (value, _, kind, _, ndx, _) in enumerate(symbols):
            if number not in homes and kind in ("FUNC", "OBJECT") and (ndx, value) in at:
                homes[number] = at[(ndx, value)]
    else:
        for number, (_, _, kind, _, ndx, _) in enumerate(symbols):
            if ndx not in ("UND", "ABS", "COM") and kind in ("FUNC", "OBJECT"):
                homes[number] = single

    # Where each piece of the batch's main code section (.text) was written:
    # the line table's file at its address (a function of one source inlined
    # into another's keeps its own source's lines). The section's sequence is
    # the one that covers it whole; cold parts and the sections of header code
    # go by the function they lie in.
    origins = {}  # section -> [(address, source or None)]
    text = section_index.get(".text")
    if single is None and text is not None:
        for start, end, rows in sequences:
            if start == 0 and end == sizes.get(text):
                origins[text] = sorted(((address, by_base.get(line_table.get(file, ""))) for address, file in rows),
                                       key=lambda row: row[0])
                break

    def origin(section, offset):
        row = last_at_or_before(origins.get(section, []), offset)
        return row[1] if row else None

    arrows = collections.defaultdict(set)  # symbol number -> {(origin, "in", number) | (origin, "out", name)}
    vtable_order = collections.defaultdict(list)  # vtable -> [(offset, function named there)]
    text_relocated = []  # offsets in .text that a relocation fills
    target_section = None
    for line in readelf(path, "-r").splitlines():
        if line.startswith("Relocation section"):
            name = line.split("'")[1]
            target = name[len(".rela"):] if name.startswith(".rela") else None
            skip = target is None or target.startswith((".debug", ".eh_frame"))
            target_section = None if skip else section_index.get(target)
            continue
        if target_section is None:
            continue
        fields = line.split()
        if len(fields) < 5 or not re.match(r"^[0-9a-f]{16}$", fields[0]):
            continue
        at = int(fields[0], 16)
        if target_section == text:
            text_relocated.append(at)
        source = enclosing(target_section, at)
        if source is None:
            continue
        kind, name = fields[2], fields[4]
        # Calls go by the line table; a data reference, which the optimiser
        # may schedule among the instructions of inlined code, by its
        # function.
        written = origin(target_section, at) if kind.endswith("PLT32") else None
        addend = 0
        if len(fields) >= 7:
            addend = int(fields[6], 16) * (-1 if fields[5] == "-" else 1)
        if name in section_index and name.startswith("."):
            offset = int(fields[3], 16) + addend + (4 if kind.endswith(PC_RELATIVE) else 0)
            number = enclosing(section_index[name], offset)
            # A function's own cold part (".cold") is the function's. The
            # offset is the reference's best guess (an instruction with an
            # immediate after the address shifts it), so only its file's own
            # symbols and code of no file are taken from it: what it names is
            # local to one file anyway.
            if number is not None and symbols[number][5].split(".")[0] != symbols[source][5].split(".")[0]:
                arrows[source].add((written, "local", number))
            continue
        number = defined.get(name)
        arrows[source].add((written, "in", number) if number is not None else (written, "out", name))
        if number is not None and symbols[source][5].startswith("_ZTV"):
            vtable_order[source].append((int(fields[0], 16), number))

    # A call or jump from one function to another in the same section can be
    # resolved by the assembler, which leaves no relocation: the batch's
    # machine code shows them (a branch whose operand a relocation fills is
    # read above).
    if single is None and text is not None:
        text_relocated.sort()
        for at, end, target in direct_branches(path):
            index = bisect.bisect_left(text_relocated, at)
            if index < len(text_relocated) and text_relocated[index] < end:
                continue
            source = enclosing(text, at)
            entry = last_at_or_before(spans.get(text, []), target)
            if source is None or entry is None or entry[0] != target or entry[2] == source:
                continue
            arrows[source].add((origin(text, at), "in", entry[2]))

    for body, numbers in folded.items():
        for number in numbers[1:]:
            arrows[number] = set(arrows.get(body, ()))

    # A class's vtable and type information live with its key function: the
    # first virtual function the vtable names that the batch defines (not
    # inline).
    if single is None:
        key = {}
        for number, (value, size, kind, bind, ndx, name) in enumerate(symbols):
            if name.startswith("_ZTV") and number not in homes:
                firsts = sorted((offset, function) for offset, function in vtable_order.get(number, ())
                                if function in homes and symbols[function][3] == "GLOBAL")
                if firsts:
                    key[name[4:]] = homes[firsts[0][1]]
        for number, (_, _, kind, _, ndx, name) in enumerate(symbols):
            if number not in homes and name[:4] in ("_ZTV", "_ZTI", "_ZTS") and name[4:] in key:
                homes[number] = key[name[4:]]

    between = collections.defaultdict(lambda: collections.defaultdict(set))
    needs = collections.defaultdict(set)
    reached = collections.defaultdict(set)  # source -> symbol numbers of no source it reaches
    # A function of one source whose code holds lines of another source of
    # the batch has that source's function inlined: compiled alone it would
    # call it, even where the inlined code names nothing (an accessor of a
    # variable local to its file).
    if text is not None and text in origins:
        rows = origins[text]
        for value, end, number in spans.get(text, []):
            owner = homes.get(number)
            if owner is None:
                continue
            index = bisect.bisect_right(rows, value, key=lambda row: row[0])
            written = rows[index - 1][1] if index else None
            while True:
                if written is not None and written != owner:
                    between[owner][written].add(os.path.basename(written))
                if index >= len(rows) or rows[index][0] >= end:
                    break
                written = rows[index][1]
                index += 1
    # Each arrow belongs to the source its code was written in, else to the
    # source whose function (or whose use of header code) it lies in; a
    # function that uses code written in another source of the batch needs
    # that source.
    stack = [(home, number) for number, home in homes.items()]
    # The code of no source that no source reaches (the batch's static
    # initialiser): only its arrows written in a source count.
    reachable = set()
    seen = set(stack)
    while stack:
        owner, number = stack.pop()
        reachable.add(number)
        for written, way, target in arrows.get(number, ()):
            if written is not None and written != owner:
                between[owner][written].add(os.path.basename(written))
                owner_here = written
            else:
                owner_here = owner
            if way == "out":
                needs[owner_here].add(target)
                continue
            home = homes.get(target)
            if way == "local" and home not in (None, owner_here):
                continue
            if home is None:
                if (owner_here, target) not in seen:
                    seen.add((owner_here, target))
                    reached[owner_here].add(target)
                    stack.append((owner_here, target))
            elif home != owner_here:
                between[owner_here][home].add(symbols[target][5])
    for number in arrows:
        if number in reachable or number in homes:
            continue
        for written, way, target in arrows[number]:
            if written is None:
                continue
            if way == "out":
                needs[written].add(target)
            elif way == "in" and homes.get(target) not in (None, written):
                between[written][homes[target]].add(symbols[target][5])
    strong, weak = collections.defaultdict(set), collections.defaultdict(set)
    for number, (_, _, kind, bind, ndx, name) in enumerate(symbols):
        if ndx in ("UND", "ABS") or kind in ("SECTION", "FILE") or bind == "LOCAL":
            continue
        owners = [homes[number]] if number in homes else [s for s in sources if number in reached[s]]
        for owner in owners:
            (weak if bind in ("WEAK", "UNIQUE") else strong)[owner].add(name)
    return ({s: dict(t) for s, t in between.items()}, dict(needs), dict(strong), dict(weak))


def build_unity_graph(objects, members, jobs):
    """File-level arrows from the objects of a unity build (see above)."""
    work = [(node, objects[node], members[node]) for node in sorted(objects)]
    with multiprocessing.Pool(max(1, jobs)) as pool:
        facts = pool.map(batch_facts, work)
    edges = collections.defaultdict(lambda: collections.defaultdict(set))
    sources, strong, weak, needs = [], {}, {}, {}
    for (_, _, batch), (between, batch_needs, batch_strong, batch_weak) in zip(work, facts):
        for source, targets in between.items():
            for target, names in targets.items():
                edges[source][target] |= names
        sources += batch
        strong.update(batch_strong)
        weak.update(batch_weak)
        needs.update(batch_needs)
    return link_arrows(sources, strong, weak, needs, edges)


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative (the graph has hundreds of nodes)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, {})))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                result.append(sorted(component))
    return result


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return out.splitlines()


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The top of the engine: start-up, the main loop and the game file's loader.
# Every other area is below them, so an include of theirs from elsewhere is an
# upward arrow.
TOP_AREAS = {"Run", "Runner"}


def includes():
    """Yields (area of the including file, its path, the included path) for
    every quoted include of a header under Files/ (Platform/ included)."""
    files_dir = os.path.join(ROOT, "Files")
    for top in ("Files", "Platform"):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                source = os.path.relpath(path, ROOT)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    for line in handle:
                        match = INCLUDE.match(line)
                        # Quoted includes resolve against the file's own
                        # folder, then ., Files/ and Platform/.
                        if (match and "/" in match.group(1)
                                and not os.path.exists(os.path.join(folder, match.group(1)))
                                and not os.path.exists(os.path.join(ROOT, match.group(1)))
                                and os.path.exists(os.path.join(files_dir, match.group(1)))):
                            yield area_of(source), source, match.group(1)


def include_arrows():
    """Upward includes: from Platform/ into Files/, from a lower layer into an
    engine area, and from any other area into the top."""
    lower, top = [], []
    for area, source, target in includes():
        target_area = target.split("/")[0]
        if area.startswith("Platform/") or (area in LOWER_AREAS and target_area not in LOWER_AREAS):
            lower.append((source, target))
        if target_area in TOP_AREAS and area not in TOP_AREAS:
            top.append((source, target))
    return lower, top


# The drawing primitives and the layers below them, and the scene areas they
# must stay out of a cycle with.
DRAW_AND_BELOW = LOWER_AREAS | {"Draw"}
SCENE_AREAS = {"Sprite", "Room", "Sequence", "Object"}


def check(components, members, limit):
    """The rules' failures, one text each."""
    failures = []
    for component in components:
        files = files_of(component, members)
        areas = {area_of(source) for source in files}
        if len(files) > limit:
            failures.append(f"a link cycle of {len(files)} files (more than {limit}): {', '.join(files)}")
        if "Function" in areas and len(areas) > 1:
            failures.append(f"Files/Function in a link cycle with {', '.join(sorted(areas - {'Function'}))}: "
                            f"{', '.join(files)}")
        below = {area for area in areas if area in DRAW_AND_BELOW or area.startswith("Platform/")}
        if below and areas & SCENE_AREAS:
            failures.append(f"{', '.join(sorted(below))} in a link cycle with {', '.join(sorted(areas & SCENE_AREAS))}: "
                            f"{', '.join(files)}")
    return failures


# --self-test: small objects that show each way a reference can hide.
# name: (compiler, options, {file: text}, unity batch or None, [(from, to, arrow expected)])
SELF_TEST_CASES = {
    "unity batch": (
        "g++", ["-O2", "-g1"],
        {"one.cpp": "void two_bump(int);\nint one_read(int x) {\n  int y = x * 2;\n  two_bump(y);\n  return y;\n}\n",
         "two.cpp": "static int counter;\nvoid two_bump(int x) {\n  counter += x;\n  if (counter > 100)\n"
                    "    counter = 0;\n}\n"
                    "__attribute__((noinline)) int two_next(int x) { counter += x; return counter * 3; }\n",
         "three.cpp": "int two_next(int);\nint three_forward(int x) { return two_next(x); }\n",
         "four.cpp": "int four_alone(int x) { return x * 7; }\n"},
        ["one.cpp", "two.cpp", "three.cpp", "four.cpp"],
        [("one.cpp", "two.cpp", True),     # inlined code that names only a variable local to two
         ("three.cpp", "two.cpp", True),   # a tail call the assembler resolved inside the batch
         ("four.cpp", "two.cpp", False),
         ("two.cpp", "one.cpp", False)]),
    "sanitizer": (
        "clang++", ["-O1", "-g1", "-fsanitize=undefined"],
        {"shape.cpp": "struct Shape { virtual ~Shape(); int w = 0; };\n"
                      "struct Square : Shape { ~Square() override; };\n"
                      "Shape::~Shape() {}\nSquare::~Square() {}\n",
         "width.cpp": "struct Shape { virtual ~Shape(); int w = 0; };\n"
                      "int shape_width(Shape* s) { return s->w; }\n",
         "holder.cpp": "struct Shape { virtual ~Shape(); int w = 0; };\n"
                       "template <class T> struct Holder : Shape { T v{}; };\n"
                       "int holder_value(Holder<int>* h) { return h->v; }\n",
         "cast.cpp": "struct Shape { virtual ~Shape(); int w = 0; };\n"
                     "struct Square : Shape { ~Square() override; };\n"
                     "bool shape_is_square(Shape* s) { return dynamic_cast<Square*>(s) != nullptr; }\n"},
        None,
        [("width.cpp", "shape.cpp", False),  # only the type check's record names Shape's typeinfo
         ("holder.cpp", "shape.cpp", False),  # and the copy of Holder<int>'s it keeps for the record
         ("cast.cpp", "shape.cpp", True)]),  # the cast needs Square's typeinfo
}


def self_test():
    import shutil
    import tempfile
    failed = 0
    folder = tempfile.mkdtemp(prefix="link_cycle.")
    try:
        for label, (compiler, options, files, batch, expected) in SELF_TEST_CASES.items():
            if not shutil.which(compiler):
                print(f"self-test {label}: FAILED, no {compiler}")
                failed += 1
                continue
            case = os.path.join(folder, label.replace(" ", "_"))
            os.makedirs(case)
            for name, text in files.items():
                with open(os.path.join(case, name), "w", encoding="utf-8") as handle:
                    handle.write(text)
            if batch:
                with open(os.path.join(case, "batch.cpp"), "w", encoding="utf-8") as handle:
                    handle.writelines(f'#include "{name}"\n' for name in batch)
                subprocess.run([compiler, *options, "-c", "batch.cpp", "-o", "batch.o"], cwd=case, check=True)
                between, needs, strong, weak = batch_facts(("batch", os.path.join(case, "batch.o"), batch))
                edges = link_arrows(batch, strong, weak, needs,
                                    collections.defaultdict(lambda: collections.defaultdict(set)))
                for source, targets in between.items():
                    for target, names in targets.items():
                        edges[source][target] |= names
            else:
                objects = {}
                for name in files:
                    subprocess.run([compiler, *options, "-c", name, "-o", name + ".o"], cwd=case, check=True)
                    objects[name] = os.path.join(case, name + ".o")
                edges = build_graph(objects, 1)
            for source, target, want in expected:
                found = target in edges.get(source, {})
                ok = found == want
                print(f"self-test {label}: {source} -> {target} {'found' if found else 'not found'}"
                      f"{'' if ok else ' (FAILED)'}")
                failed += not ok
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"link_cycle self-test: {'failed' if failed else 'passed'}")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", default=os.path.join(ROOT, "build-files"),
                        help="build folder: sources compiled one by one (-DCORVID_UNITY=OFF, the default "
                             "build-files) or in unity batches (build)")
    parser.add_argument("--build", action="store_true", help="configure (-DCORVID_UNITY=OFF) and build the engine "
                                                             "there first")
    parser.add_argument("--calls", metavar="AREA", help="the symbols the largest cycle takes from AREA")
    parser.add_argument("--from", dest="from_area", metavar="AREA", help="with --calls: only callers in AREA")
    parser.add_argument("--members", metavar="AREA", help="the files of AREA in the largest cycle")
    parser.add_argument("--check", metavar="FILES", type=int,
                        help="fail when a cycle holds more files, or breaks the layers' rules")
    parser.add_argument("--self-test", action="store_true",
                        help="compile small objects that hide references in each way the reading handles "
                             "(with g++ and clang++) and check the arrows found")
    args = parser.parse_args()
    if args.self_test:
        return self_test()

    if args.build:
        build(args.dir, int(os.environ.get("CORVID_JOBS", os.cpu_count() or 1)))
    objects, members = engine_objects(args.dir)
    batched = any(node.startswith("unity/") for node in members)
    jobs = int(os.environ.get("CORVID_JOBS", min(4, os.cpu_count() or 1)))
    if batched:
        edges = build_unity_graph(objects, members, jobs)
        members = {source: [source] for sources in members.values() for source in sources}
    else:
        edges = build_graph(objects, jobs)
    components = sorted(strongly_connected(sorted(members), edges),
                        key=lambda component: len(files_of(component, members)), reverse=True)
    largest = components[0] if components else []
    in_largest = set(largest)

    if args.check is not None:
        failures = check(components, members, args.check)
        size = len(files_of(largest, members))
        unit = "files (from the unity batches' objects)" if batched else "files"
        if failures:
            for failure in failures:
                print(f"link_cycle: {failure}")
            return 1
        print(f"link_cycle: largest link cycle {size} {unit}, at most {args.check}; the layers' rules hold")
        return 0

    if args.members:
        for source in files_of(largest, members):
            if area_of(source) == args.members:
                print(source)
        return 0

    if args.calls:
        for caller in largest:
            if area_of(members[caller][0]) == args.calls or (args.from_area and area_of(members[caller][0]) != args.from_area):
                continue
            for callee, names in sorted(edges.get(caller, {}).items()):
                if area_of(members[callee][0]) != args.calls or callee not in in_largest:
                    continue
                for name in sorted(demangle(sorted(names))):
                    print(f"{caller} -> {callee}: {name}")
        return 0

    largest_files = files_of(largest, members)
    per_area = collections.Counter(area_of(source) for source in largest_files)
    print(f"engine objects: {len(objects)}" + (f" (unity batches of {len(members)} files)" if batched else ""))
    print(f"largest link cycle: {len(largest_files)} files")
    for area, count in sorted(per_area.items(), key=lambda item: (-item[1], item[0])):
        print(f"  {area:20} {count}")
    others = [files_of(component, members) for component in components[1:]]
    others = [files for files in others if len(files) > 1]
    if others:
        print(f"other link cycles: {len(others)}")
        for files in others:
            print(f"  {len(files)} files: {', '.join(files)}")
    lower, top = include_arrows()
    print(f"include arrows from Platform/ and the lower layers ({', '.join(sorted(LOWER_AREAS))}) "
          f"into the engine: {len(lower)}")
    for source, target in lower:
        print(f"  {source} -> {target}")
    print(f"include arrows from other areas into {' and '.join(sorted(TOP_AREAS))}: {len(top)}")
    per_area = collections.Counter(area_of(source) for source, _ in top)
    for area, count in sorted(per_area.items(), key=lambda item: (-item[1], item[0])):
        print(f"  {area:20} {count}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
