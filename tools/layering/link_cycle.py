#!/usr/bin/env python3
"""Measures how the engine's sources depend on one another at link time.

Every engine source is compiled on its own (a build folder configured with
-DCORVID_UNITY=OFF; --build makes one). `nm` lists what each object defines
and what it leaves undefined; an undefined symbol is an arrow to the object
that defines it (strongly; to its weak definers only when nobody defines it
strongly and the object has no copy of its own). The strongly connected
components of that graph are the link cycles: every file in one needs every
other to link.

    tools/layering/link_cycle.py [--build] [--dir build-files]
        the largest cycle in files and per area, the other cycles, and the
        include arrows from the lower layers up into the engine
    tools/layering/link_cycle.py --calls Run [--from Sound]
        the symbols that objects of the largest cycle (of area Sound) take
        from objects of area Run: what keeps Run in the cycle
    tools/layering/link_cycle.py --members Sound
        the files of area Sound that are in the largest cycle

An area is the folder below Files/ (Files/Run) or below Platform/
(Platform/GPU, named "Platform/GPU").
"""

import argparse
import collections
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
    base = os.path.join(directory, "CMakeFiles", "corvid_engine.dir")
    if not os.path.isdir(base):
        sys.exit(f"link_cycle: {base} not found (configure with -DCORVID_UNITY=OFF, or pass --build)")
    objects = {}
    for folder, _, files in os.walk(base):
        for name in files:
            if not name.endswith(".cpp.o"):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, base)[:-len(".o")]
            if "unity/" in rel:
                sys.exit(f"link_cycle: {directory} is a unity build (configure with -DCORVID_UNITY=OFF)")
            # Generated sources live in the build folder; name them by file.
            rel = re.sub(r"^(\.\./)+", "", rel)
            # An object left by a source that was moved or removed since.
            if rel.startswith(("Files/", "Platform/")) and not os.path.exists(os.path.join(ROOT, rel)):
                continue
            objects[rel] = path
    return objects


def area_of(source):
    parts = source.split("/")
    if parts[0] == "Files" and len(parts) > 2:
        return parts[1]
    if parts[0] == "Platform" and len(parts) > 2:
        return "Platform/" + parts[1]
    return "(generated)" if len(parts) <= 2 or parts[0] not in ("Files", "Platform") else parts[0]


def read_symbols(objects):
    defined, weak, undefined = {}, {}, {}
    for source, path in objects.items():
        out = subprocess.run(["nm", "-P", path], check=True, capture_output=True, text=True).stdout
        strong_here, weak_here, undefined_here = set(), set(), set()
        for line in out.splitlines():
            fields = line.split()
            if len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            if kind == "U":
                undefined_here.add(name)
            elif kind in STRONG_TYPES:
                strong_here.add(name)
            elif kind in WEAK_TYPES:
                weak_here.add(name)
        defined[source], weak[source], undefined[source] = strong_here, weak_here, undefined_here
    return defined, weak, undefined


def build_graph(objects):
    defined, weak, undefined = read_symbols(objects)
    strong_owner, weak_owners = collections.defaultdict(list), collections.defaultdict(list)
    for source in objects:
        for name in defined[source]:
            strong_owner[name].append(source)
        for name in weak[source]:
            weak_owners[name].append(source)
    edges = collections.defaultdict(lambda: collections.defaultdict(set))
    for source in objects:
        for name in undefined[source]:
            owners = strong_owner.get(name) or weak_owners.get(name) or []
            for owner in owners:
                if owner != source:
                    edges[source][owner].add(name)
    return edges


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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", default=os.path.join(ROOT, "build-files"),
                        help="build folder configured with -DCORVID_UNITY=OFF (default build-files)")
    parser.add_argument("--build", action="store_true", help="configure and build the engine there first")
    parser.add_argument("--calls", metavar="AREA", help="the symbols the largest cycle takes from AREA")
    parser.add_argument("--from", dest="from_area", metavar="AREA", help="with --calls: only callers in AREA")
    parser.add_argument("--members", metavar="AREA", help="the files of AREA in the largest cycle")
    args = parser.parse_args()

    if args.build:
        build(args.dir, int(os.environ.get("CORVID_JOBS", os.cpu_count() or 1)))
    objects = engine_objects(args.dir)
    edges = build_graph(objects)
    components = sorted(strongly_connected(sorted(objects), edges), key=len, reverse=True)
    largest = components[0] if components else []
    in_largest = set(largest)

    if args.members:
        for source in largest:
            if area_of(source) == args.members:
                print(source)
        return 0

    if args.calls:
        for caller in largest:
            if area_of(caller) == args.calls or (args.from_area and area_of(caller) != args.from_area):
                continue
            for callee, names in sorted(edges.get(caller, {}).items()):
                if area_of(callee) != args.calls or callee not in in_largest:
                    continue
                for name in sorted(demangle(sorted(names))):
                    print(f"{caller} -> {callee}: {name}")
        return 0

    per_area = collections.Counter(area_of(source) for source in largest)
    print(f"engine objects: {len(objects)}")
    print(f"largest link cycle: {len(largest)} files")
    for area, count in sorted(per_area.items(), key=lambda item: (-item[1], item[0])):
        print(f"  {area:20} {count}")
    others = [component for component in components[1:] if len(component) > 1]
    if others:
        print(f"other link cycles: {len(others)}")
        for component in others:
            print(f"  {len(component)} files: {', '.join(component)}")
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
