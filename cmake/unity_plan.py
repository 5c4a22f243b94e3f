#!/usr/bin/env python3
"""Groups a target's C++ files into batches that compile as one file.

Two files can share a batch only when the names they declare at namespace
scope differ: file-local helpers, constants, test fixtures, enumerators,
aliases and the macros one file leaves defined would otherwise clash with
the other's (a redefinition, or an ambiguous call); a using-declaration
clashes only with another declaration of its name. Files are taken in their
listed order and each goes into the first batch it fits, so the plan is the
same on every clone and changes little when one file changes.

Usage: unity_plan.py TOP SIZE OUTPUT FILE...
TOP is the tree's top folder, FILE a path relative to it. OUTPUT receives
one line per batch, its files separated by '|' (rewritten only when it
changes). The scan reads declarations, not full C++: a clash it cannot see
(a file-local name equal to one a header of another file declares) shows as
a compile error naming the file, which then goes into BRENVO_UNITY_ALONE.
unity_plan.py --names FILE... prints what the scan finds in each file.
"""

import re
import sys

TOKEN = re.compile(
    r"""(?P<ws>\s+)
      | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
      | (?P<num>\.?[0-9](?:[eEpP][+-]|[A-Za-z0-9_.'])*)
      | (?P<op>::|->|\[\[|\]\]|>>|<<|&&|\|\||[{}()\[\];,<>=:~.*&?!+\-/%^|#])
      | (?P<other>.)""",
    re.VERBOSE | re.DOTALL)

KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "char", "char8_t", "char16_t", "char32_t",
    "const", "consteval", "constexpr", "constinit", "decltype", "double", "explicit", "extern",
    "float", "friend", "inline", "int", "long", "mutable", "noexcept", "operator", "register",
    "requires", "short", "signed", "sizeof", "static", "static_assert", "template", "thread_local",
    "typename", "unsigned", "virtual", "void", "volatile", "wchar_t", "__attribute__", "__declspec",
    "return", "if", "else", "for", "while", "do", "switch", "case", "default", "break", "continue",
    "goto", "try", "catch", "throw", "new", "delete", "this", "true", "false", "nullptr",
}

# Macros that define a class named by their first argument.
NAMING_MACROS = re.compile(r"^(MATCHER|MATCHER_P\d*|ACTION|ACTION_P\d*|ACTION_TEMPLATE)$")


STRIP = re.compile(
    r"""(?P<line>//[^\n]*)
      | (?P<block>/\*.*?\*/)
      | (?P<raw>\bR"(?P<delim>[^(\s"]*)\(.*?\)(?P=delim)")
      | (?P<num>\b[0-9][0-9A-Za-z_.']*)
      | (?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
      | (?P<pp>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)""",
    re.VERBOSE | re.DOTALL | re.MULTILINE)
DIRECTIVE = re.compile(r"#\s*(define|undef)\s+([A-Za-z_][A-Za-z0-9_]*)")


def strip_source(text):
    """Removes comments, literals and preprocessor lines; returns the code and
    the macros the file leaves defined."""
    defined, undefined = set(), set()

    def replace(m):
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        if kind == "pp":
            d = DIRECTIVE.match(m.group().strip())
            if d:
                (defined if d.group(1) == "define" else undefined).add(d.group(2))
            return "\n" * m.group().count("\n")
        if kind in ("str", "raw"):
            return '""'
        if kind == "num":
            return "0"
        return " "

    code = STRIP.sub(replace, text)
    return code, defined - undefined


BRACE = re.compile(r'\bnamespace\b[^{;=()]*\{|\bextern\s*""\s*\{|[{};]')


def reduce_bodies(code):
    """Cuts the bodies of functions and classes out of the code (they declare
    nothing at namespace scope), keeping namespace and linkage blocks and the
    enumerator lists of unscoped enums: the scan then reads far less."""
    out = []
    stack = []  # True for a namespace or linkage block
    keep_from = 0
    statement_start = 0
    cut_depth = None
    for m in BRACE.finditer(code):
        t = m.group()
        if cut_depth is not None:
            if t.endswith("{"):
                stack.append(False)
            elif t == "}":
                stack.pop()
                if len(stack) == cut_depth:
                    keep_from = m.start()
                    cut_depth = None
                    statement_start = m.end()
            continue
        if t == ";":
            statement_start = m.end()
            continue
        if t == "}":
            if stack:
                stack.pop()
            statement_start = m.end()
            continue
        if len(t) > 1:  # a namespace or linkage block opens
            stack.append(True)
            statement_start = m.end()
            continue
        head = code[statement_start:m.start()]
        if re.search(r"\benum\b", head) and not re.search(r"\benum\s+(class|struct)\b", head):
            stack.append(False)  # kept: its enumerators are names of the namespace
            continue
        out.append(code[keep_from:m.end()])
        cut_depth = len(stack)
        stack.append(False)
    out.append(code[keep_from:])
    return "".join(out)


def tokens(code):
    for m in TOKEN.finditer(code):
        kind = m.lastgroup
        if kind != "ws":
            yield kind, m.group()


def scan(code):
    """Returns the names the code declares at namespace scope, by their bare
    name, and its using-declarations (name: what it names)."""
    toks = list(tokens(reduce_bodies(code)))
    names = set()
    usings = {}
    scopes = []  # ("ns", name) for a namespace or linkage block, ("body", None) otherwise
    decl = []    # tokens of the declaration being read at namespace scope
    captured = False
    by_initialiser = False  # captured at '=': a variable, whose later declarators are names too
    paren = 0

    def path():
        return "::".join(s[1] for s in scopes if s[0] == "ns" and s[1])

    def at_namespace_scope():
        return all(s[0] == "ns" for s in scopes)

    def add(name):
        # By the bare name: a using-directive of one file can bring another
        # namespace's names into the lookup of the next file.
        if name and name not in KEYWORDS:
            names.add(name)

    def skip_balanced(i, open_, close):
        depth = 0
        while i < len(toks):
            t = toks[i][1]
            if t == open_:
                depth += 1
            elif t == close:
                depth -= 1
                if depth == 0:
                    return i
            i += 1
        return i

    def skip_template_params(i):
        # toks[i] is '<'
        depth = 0
        while i < len(toks):
            t = toks[i][1]
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
            elif t == ">>":
                depth -= 2
            elif t in "({[":
                i = skip_balanced(i, t, {"(": ")", "{": "}", "[": "]"}[t])
            if depth <= 0:
                return i
            i += 1
        return i

    i = 0
    while i < len(toks):
        kind, t = toks[i]
        if not at_namespace_scope():
            if t == "{":
                scopes.append(("body", None))
            elif t == "}":
                scopes.pop()
                if at_namespace_scope():
                    decl, captured, paren, by_initialiser = [], False, 0, False
            i += 1
            continue
        # At namespace scope.
        if t == "namespace":
            j = i + 1
            parts = []
            while j < len(toks) and (toks[j][0] == "id" or toks[j][1] == "::"):
                if toks[j][0] == "id" and toks[j][1] != "inline":
                    parts.append(toks[j][1])
                j += 1
            if j < len(toks) and toks[j][1] == "=":
                if parts:
                    add(parts[0])
                k = j
                while k < len(toks) and toks[k][1] != ";":
                    k += 1
                i = k + 1
                decl, captured, paren, by_initialiser = [], False, 0, False
                continue
            if j < len(toks) and toks[j][1] == "{":
                # a nested name (namespace a::b {) closes with one brace
                scopes.append(("ns", "::".join(parts)))
                i = j + 1
                decl, captured, paren, by_initialiser = [], False, 0, False
                continue
        if t == "extern" and i + 2 < len(toks) and toks[i + 1][1] == '""' and toks[i + 2][1] == "{":
            scopes.append(("ns", ""))
            i += 3
            continue
        if t == "template" and i + 1 < len(toks) and toks[i + 1][1] == "<":
            i = skip_template_params(i + 1) + 1
            continue
        if t == "[[":
            while i < len(toks) and toks[i][1] != "]]":
                i += 1
            i += 1
            continue
        if t in ("__attribute__", "alignas", "__declspec") and i + 1 < len(toks) and toks[i + 1][1] == "(":
            i = skip_balanced(i + 1, "(", ")") + 1
            continue
        if t == "}":
            if scopes:
                scopes.pop()
            decl, captured, paren, by_initialiser = [], False, 0, False
            i += 1
            continue
        if t == ";":
            ids = [x[1] for x in decl if x[0] == "id" and x[1] not in KEYWORDS]
            if not captured and ids:
                first = decl[0][1]
                if first == "using":
                    # using a::b; brings b into this namespace: the same
                    # using-declaration twice is fine, another b is not
                    usings[ids[-1]] = "".join(x[1] for x in decl[1:]).lstrip(":")
                elif first not in ("class", "struct", "union", "enum", "extern", "friend"):
                    add(ids[-1])  # a declaration with no initialiser
            decl, captured, paren, by_initialiser = [], False, 0, False
            i += 1
            continue
        if t == "{":
            if not captured:
                head = [x[1] for x in decl]
                for k, x in enumerate(head):
                    if x in ("class", "struct", "union", "enum"):
                        after = decl[k + 1:]
                        if x == "enum":  # enum E : uint8_t: the base is not a name of its own
                            cut = [j for j, y in enumerate(after) if y[1] == ":"]
                            after = after[:cut[0]] if cut else after
                        rest = [y for y in after if y[0] == "id" and y[1] not in ("class", "struct", "final")]
                        if rest:
                            add(rest[0][1])
                        elif x == "enum":
                            pass
                        break
                else:
                    ids = [x for x in decl if x[0] == "id" and x[1] not in KEYWORDS]
                    if ids:
                        add(ids[-1][1])
            # unscoped enumerators belong to the enclosing namespace
            head = [x[1] for x in decl]
            if head and "enum" in head and "class" not in head and "struct" not in head:
                end = skip_balanced(i, "{", "}")
                expect = True
                for k in range(i + 1, end):
                    kk, tt = toks[k]
                    if expect and kk == "id":
                        add(tt)
                        expect = False
                    elif tt == ",":
                        expect = True
                    elif tt in "({[":
                        pass
                i = end + 1
                decl, captured, paren, by_initialiser = [], True, 0, False
                continue
            scopes.append(("body", None))
            i += 1
            continue
        if t == "(" and paren == 0 and not captured:
            prev = decl[-1] if decl else None
            before = decl[-2][1] if len(decl) >= 2 else None
            if prev and prev[0] == "id" and before not in ("::", "~", "operator", ".", "->"):
                name = prev[1]
                if NAMING_MACROS.match(name):
                    j = i + 1
                    if j < len(toks) and toks[j][0] == "id":
                        add(toks[j][1])
                elif len(decl) == 1 and re.fullmatch(r"[A-Z][A-Z0-9_]+", name):
                    pass  # a macro invocation (TEST, TEST_F, ...): its names are its own
                else:
                    add(name)
            captured = True
        if t == "," and paren == 0 and captured and by_initialiser:
            # int a = 1, b = 2; declares b too
            j = i + 1
            while j < len(toks) and toks[j][1] in ("*", "&", "&&", "const"):
                j += 1
            if j + 1 < len(toks) and toks[j][0] == "id" and toks[j + 1][1] in ("=", ";", ",", "[", "{", "("):
                add(toks[j][1])
        if t == "(":
            paren += 1
        elif t == ")":
            paren -= 1
        elif t in ("=", "[") and paren == 0 and not captured:
            ids = [x for x in decl if x[0] == "id" and x[1] not in KEYWORDS]
            if decl and decl[0][1] == "using" and t == "=":
                if len(decl) >= 2:
                    add(decl[1][1])
            elif ids and decl[0][1] not in ("typedef",):
                add(ids[-1][1])
            captured = True
            by_initialiser = True
        decl.append((kind, t))
        i += 1
    return names, usings


def main(argv):
    top, size, output = argv[1], int(argv[2]), argv[3]
    batches = []  # each: {"files": [...], "names": set(), "usings": {}}
    for rel in argv[4:]:
        with open(f"{top}/{rel}", encoding="utf-8", errors="replace") as f:
            code, defines = strip_source(f.read())
        names, usings = scan(code)
        names |= {"#" + m for m in defines}

        def fits(b):
            if len(b["files"]) >= size:
                return False
            if b["names"] & names or b["names"] & usings.keys() or names & b["usings"].keys():
                return False
            return all(b["usings"].get(k, v) == v for k, v in usings.items())

        for b in batches:
            if fits(b):
                break
        else:
            b = {"files": [], "names": set(), "usings": {}}
            batches.append(b)
        b["names"] |= names
        b["usings"].update(usings)
        b["files"].append(rel)
    text = "".join("|".join(b["files"]) + "\n" for b in batches)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--names":
        for path in sys.argv[2:]:
            with open(path, encoding="utf-8", errors="replace") as f:
                code, defines = strip_source(f.read())
            names, usings = scan(code)
            print(path, sorted(defines), sorted(names), usings)
        sys.exit(0)
    sys.exit(main(sys.argv))
