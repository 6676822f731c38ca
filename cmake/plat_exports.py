#!/usr/bin/env python3
"""Writes the version script of the shipped platform library: it exports what the front headers
declare and nothing else (the backend's functions, the libraries the platform is built with, the
tests' hooks stay inside).

plat_exports.py <nm> <objects.rsp> <out.map> --front <header>... [--keep <name>...]

A defined symbol of the objects is exported when its entity (the qualified name up to the
parameters) is, or is a member of, a name a front header declares at namespace scope, or is a
--keep name (the backend's functions the platform's own stand-in libraries call), unless it
takes a host path (std::filesystem) or is a test hook (...ForTest...). Everything else is local.
"""
import re
import subprocess
import sys

SPECIAL_PREFIXES = (
    "typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "construction vtable for ",
    "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ",
    "guard variable for ", "TLS init function for ", "TLS wrapper function for ",
)
SKIPPED_CALLS = {"decltype", "alignas", "noexcept", "sizeof", "requires", "__attribute__",
                 "static_assert", "alignof", "explicit"}


def code_of(text):
    """The header's code: comments, literals and preprocessor lines blanked."""
    text = text.replace("\\\n", "")
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m:
            end = text.find(")" + m.group(1) + '"', i + m.end())
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
            continue
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r"[A-Za-z_][A-Za-z_0-9]*|::|\[\[|\]\]|\S")


def declared_names(text):
    """Qualified names a header declares at namespace scope: classes, functions, variables."""
    names = set()
    tokens = TOKEN.findall(code_of(text))
    scopes = []  # list of (kind, name) for each open brace
    ns = []
    stmt = []
    i = 0

    def skip_balanced(k, open_, close):
        depth = 0
        while k < len(tokens):
            if tokens[k] == open_:
                depth += 1
            elif tokens[k] == close:
                depth -= 1
                if depth == 0:
                    return k + 1
            k += 1
        return k

    def statement_name(stmt):
        words = [t for t in stmt]
        for kw in ("class", "struct", "union", "enum"):
            if kw in words and "(" not in words[:words.index(kw)]:
                k = words.index(kw) + 1
                while k < len(words) and words[k] in ("class", "struct", "final"):
                    k += 1
                if k < len(words) and re.match(r"[A-Za-z_]", words[k]):
                    return words[k]
                return None
        if words and words[0] in ("using", "typedef", "friend", "namespace"):
            return None
        angle = 0
        for k, t in enumerate(words):
            if t == "<":
                angle += 1
            elif t == ">":
                angle = max(0, angle - 1)
            elif t == "(" and angle == 0 and k > 0:
                prev = words[k - 1]
                if prev in SKIPPED_CALLS:
                    continue
                if k > 1 and words[k - 2] == "operator" or prev == "operator":
                    return "operator"
                if any(w == "operator" for w in words[max(0, k - 3):k]):
                    return "operator"
                if re.match(r"[A-Za-z_]", prev):
                    return prev
                return None
            elif t in ("=", "[") and angle == 0:
                break
        idents = [t for t in words if re.match(r"[A-Za-z_]", t)]
        cut = len(words)
        for k, t in enumerate(words):
            if t in ("=", "[", "{"):
                cut = k
                break
        idents = [t for t in words[:cut] if re.match(r"[A-Za-z_]", t)]
        return idents[-1] if idents else None

    while i < len(tokens):
        t = tokens[i]
        if t == "[[":
            while i < len(tokens) and tokens[i] != "]]":
                i += 1
            i += 1
            continue
        if t == "__attribute__" or t == "alignas":
            i = skip_balanced(i + 1, "(", ")")
            continue
        in_ns = not scopes or scopes[-1][0] == "ns"
        if t == "{":
            if in_ns and stmt and stmt[0] in ("namespace", "inline") and "namespace" in stmt:
                parts = [w for w in stmt[stmt.index("namespace") + 1:] if w != "::"]
                scopes.append(("ns", parts))
                ns.extend(parts)
                stmt = []
            elif in_ns and stmt and stmt[0] == "extern":
                scopes.append(("ns", []))
                stmt = []
            elif in_ns and stmt and "=" in stmt:
                i = skip_balanced(i, "{", "}")
                continue
            else:
                if in_ns and stmt:
                    name = statement_name(stmt)
                    if name:
                        names.add("::".join(ns + [name]))
                scopes.append(("block", []))
                stmt = []
            i += 1
            continue
        if t == "}":
            if scopes:
                kind, parts = scopes.pop()
                if kind == "ns":
                    del ns[len(ns) - len(parts):]
            stmt = []
            i += 1
            continue
        if not in_ns:
            i += 1
            continue
        if t == ";":
            # A forward declaration of a class declares no symbol of its own.
            if stmt and not (len(stmt) <= 3 and stmt[0] in ("class", "struct", "union")):
                name = statement_name(stmt)
                if name and stmt[0] not in ("using", "typedef", "namespace"):
                    names.add("::".join(ns + [name]))
            stmt = []
            i += 1
            continue
        if t == ":" and stmt and stmt[0] in ("public", "private", "protected"):
            stmt = []
            i += 1
            continue
        stmt.append(t)
        i += 1
    return names


def entity(demangled):
    """The qualified name of a symbol's entity as a list of components, or None."""
    for p in SPECIAL_PREFIXES:
        if demangled.startswith(p):
            demangled = demangled[len(p):]
            break
    # The entity starts at the first "plat::" outside template arguments and parameters (a
    # template function's return type comes first).
    depth = 0
    start = None
    for k, c in enumerate(demangled):
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif depth == 0 and demangled.startswith("plat::", k) and (
                k == 0 or demangled[k - 1] == " "):
            start = k
            break
    if start is None:
        return None
    parts, cur, depth = [], "", 0
    k = start
    s = demangled
    while k < len(s):
        c = s[k]
        if depth == 0 and c == "(":
            break
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0 and s.startswith("::", k):
            parts.append(cur)
            cur = ""
            k += 2
            continue
        elif depth == 0 and c == "[":
            k = s.find("]", k) + 1 or len(s)
            continue
        elif depth == 0 and c == " " and not cur.startswith("operator"):
            break
        elif depth == 0:
            cur += c
        k += 1
    if cur:
        parts.append(cur)
    return ["operator" if p.startswith("operator") else p for p in parts]


def defined_symbols(nm, rsp):
    def run(*extra):
        out = subprocess.run([nm, "-g", "--defined-only", "-p", *extra, "@" + rsp],
                             check=True, capture_output=True, text=True).stdout
        rows = []
        for line in out.splitlines():
            m = re.match(r"^[0-9a-fA-F]*\s+([A-Za-z])\s+(.*)$", line)
            if m:
                rows.append(m.group(2))
        return rows

    mangled, plain = run(), run("-C")
    if len(mangled) != len(plain):
        sys.exit("plat_exports: nm listed the symbols differently with and without -C")
    return zip(mangled, plain)


def main(argv):
    nm, rsp, out = argv[1:4]
    front, keep, mode = [], [], None
    for a in argv[4:]:
        if a in ("--front", "--keep"):
            mode = a
        elif mode == "--front":
            front.append(a)
        elif mode == "--keep":
            keep.append(a)
    names = set()
    for header in front:
        with open(header, encoding="utf-8") as f:
            names |= declared_names(f.read())
    exported = set()
    for mangled, plain in defined_symbols(nm, rsp):
        parts = entity(plain)
        if not parts or parts[0] != "plat":
            continue
        qualified = ["::".join(parts[:k]) for k in range(len(parts), 1, -1)]
        kept = any(q in keep for q in qualified)
        if not kept and not any(q in names for q in qualified):
            continue
        if not kept and "std::filesystem" in plain:
            continue
        if re.search(r"ForTests?\b", plain):
            continue
        exported.add(mangled)
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write("# Generated by cmake/plat_exports.py; do not edit.\n{\n  global:\n")
        for s in sorted(exported):
            f.write(f"    {s};\n")
        f.write("  local: *;\n};\n")
    import os
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main(sys.argv)
