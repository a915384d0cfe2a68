#!/usr/bin/python3
"""Finds names that two test files of one test program, or two sources of one library, both
declare in their unnamed namespace.

The test build compiles each program's and library's sources several to a translation unit, and
which files share one changes whenever a file is added or moved; two such names then break the
build. This finds them whatever the batches are. Usage: check-test-names.py [TESTS_FOLDER [SRC_FOLDER]]
"""
import pathlib
import re
import sys
from collections import defaultdict

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\S")


def strip(text):
    """The text without comments, string and character literals or preprocessor lines."""
    text = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', '""', text)
    text = re.sub(r"//[^\n]*|/\*(?:.|\n)*?\*/", " ", text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    return re.sub(r"^\s*#(?:[^\n]*\\\n)*[^\n]*", " ", text, flags=re.M)


def declared(statement):
    """(name, kind, signature) of what a statement at namespace scope declares, or None. Functions
    of one name but different parameters are overloads, and one alias given twice for one type is
    allowed: the signature tells them apart."""
    tokens = [t for t in statement if t not in ("inline", "static", "constexpr", "const", "extern")]
    if tokens[:1] == ["template"]:
        depth = 0
        for i, t in enumerate(tokens):
            depth += t == "<"
            depth -= t == ">"
            if t == ">" and depth == 0:
                tokens = tokens[i + 1:]
                break
    if not tokens:
        return None
    if tokens[:1] == ["using"] and len(tokens) > 2 and tokens[2] == "=":
        return tokens[1], "alias", " ".join(tokens[3:])
    if tokens[0] in ("class", "struct", "enum", "union"):
        names = [t for t in tokens[1:4] if re.fullmatch(r"[A-Za-z_]\w*", t) and t not in ("class", "struct", "final")]
        return (names[0], "type", "") if names else None
    if tokens[0] in ("using", "namespace", "typedef", "friend"):
        return None
    # A variable (its name before "=", "{", ";" or "[") or a function (its name before "("), outside
    # template arguments such as std::function<void(int)>.
    angles = 0
    for i, t in enumerate(tokens):
        if t == "<" and i > 0 and re.fullmatch(r"[A-Za-z_]\w*", tokens[i - 1]) and tokens[i - 1] != "operator":
            angles += 1
        elif t == ">" and angles:
            angles -= 1
        if angles:
            continue
        if t in ("=", "(", "{", ";", "[") and i > 0 and re.fullmatch(r"[A-Za-z_]\w*", tokens[i - 1]):
            if t != "(":
                return tokens[i - 1], "variable", ""
            if tokens[i - 1] in ("operator", "decltype", "alignas"):
                return None
            depth, end = 0, i
            for end in range(i, len(tokens)):
                depth += tokens[end] == "("
                depth -= tokens[end] == ")"
                if depth == 0:
                    break
            return tokens[i - 1], "function", " ".join(tokens[i:end + 1])
    # A variable initialized with braces: the statement ends at its "{".
    if len(tokens) > 1 and re.fullmatch(r"[A-Za-z_]\w*", tokens[-1]):
        return tokens[-1], "variable", ""
    return None


def clash(a, b):
    """Whether two declarations of one name in one translation unit are an error."""
    if a[1] != b[1]:
        return True
    if a[1] == "function":
        return a[2] == b[2]
    if a[1] == "alias":
        return a[2] != b[2]
    return True


def internal(stack, statement):
    """Whether the statement declares a name of the file's own: in an unnamed namespace, or static
    at file scope."""
    return (stack and stack[-1] == "unnamed") or (not stack and statement[:1] == ["static"])


def unnamed_namespace_names(text):
    """The names declared directly in the file's unnamed namespaces, or static at file scope."""
    names = []
    stack = []  # one entry per open brace: "unnamed", "namespace" or "body"
    statement = []
    tokens = TOKEN.findall(strip(text))
    for i, t in enumerate(tokens):
        inside_body = "body" in stack
        if t == "{":
            if inside_body:
                stack.append("body")
            elif statement[-1:] == ["namespace"]:
                stack.append("unnamed")
            elif statement[:1] == ["namespace"] or statement[:2] == ["inline", "namespace"]:
                stack.append("namespace")
            else:
                # A class, function or initializer: its name counts, what it holds does not.
                if internal(stack, statement):
                    names.append(declared(statement))
                stack.append("body")
            if stack[-1] != "body":
                statement = []
        elif t == "}":
            if stack:
                stack.pop()
            if "body" not in stack and tokens[i + 1:i + 2] != [";"]:
                statement = []
        elif inside_body:
            continue
        elif t == ";":
            if internal(stack, statement):
                names.append(declared(statement))
            statement = []
        else:
            statement.append(t)
    # Macros (TEST_F, Q_DECLARE_METATYPE, ...) are not names of the file's own.
    return [n for n in names if n and not re.fullmatch(r"[A-Z][A-Z0-9_]+", n[0])]


def programs(tests):
    """Each test program's folder, from dorv_add_test_suite(NAME FOLDER ...)."""
    text = (tests / "CMakeLists.txt").read_text()
    return re.findall(r"dorv_add_test_suite\((\w+)\s+([\w/]+)", text)


def libraries(src):
    """Each library's folder, from dorv_add_library(NAME FOLDER ...)."""
    text = (src / "CMakeLists.txt").read_text()
    return re.findall(r"dorv_add_library\((\w+)\s+([\w/]+)", text)


def clashes_in(target, folder, root):
    """The number of clashing names among the sources under folder, each reported."""
    clashes = 0
    seen = defaultdict(list)  # name to (declaration, file)
    for source in sorted(folder.rglob("*.cpp")):
        for declaration in set(unnamed_namespace_names(source.read_text(errors="replace"))):
            seen[declaration[0]].append((declaration, source.relative_to(root)))
    for name, places in sorted(seen.items()):
        files = sorted({str(f) for (d, f) in places
                        if any(g != f and clash(d, e) for (e, g) in places)})
        if files:
            clashes += 1
            print(f"{target}: '{name}' is the own name (unnamed namespace or static) of {', '.join(files)}: "
                  "give each a name of its own, or share one in a support header")
    return clashes


def main():
    tests = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "tests")
    src = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else tests.parent / "src")
    clashes = 0
    for program, folder in programs(tests):
        clashes += clashes_in(program, tests / folder, tests)
    # The screenshots program compiles in batches too.
    clashes += clashes_in("dorv_screenshots", tests / "Screenshots", tests)
    for library, folder in libraries(src):
        clashes += clashes_in(library, src / folder, src)
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
