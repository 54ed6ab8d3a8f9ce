#!/usr/bin/python3
"""Lists the third-party modules manga-image-translator imports when `manga_translator` is imported.

    engine-imports.py --git-dir DIR [--commit COMMIT] > packages/engine/requirements-translator.imports.txt

Reads the engine's sources at the commit the set-up pins (MIT_COMMIT of setup_downloader.py, or
--commit) from a clone of the engine's repository, walks the package's imports from
`manga_translator/__init__.py` the way Python runs them (module level, class bodies, the branches
of `if` and `try`; never the bodies of functions), and prints each top-level module that is neither
the engine's own nor the standard library's, one a line, sorted. Run it again whenever MIT_COMMIT
changes: the engine folder's tests check that the lock provides every module of the list.
"""

import argparse
import ast
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = os.path.join(HERE, "..", "packages", "engine", "setup_downloader.py")
PACKAGE = "manga_translator"


def pinned_commit():
    with open(SETUP, encoding="utf-8") as f:
        match = re.search(r'^MIT_COMMIT = "([0-9a-f]{40})"$', f.read(), re.M)
    if not match:
        raise SystemExit("setup_downloader.py has no MIT_COMMIT line")
    return match.group(1)


class Source:
    """The engine's files at one commit of a git repository."""

    def __init__(self, git_dir, commit):
        self.git_dir = git_dir
        self.commit = commit
        listing = self._git("ls-tree", "-r", "--name-only", commit, PACKAGE + "/")
        self.files = set(listing.splitlines())

    def _git(self, *args):
        return subprocess.run(["git", "--git-dir", self.git_dir, *args], check=True, capture_output=True,
                              text=True).stdout

    def read(self, path):
        return self._git("show", f"{self.commit}:{path}")

    def module_file(self, dotted):
        """The file that defines the engine module `dotted`, or None when it is not one of its files."""
        base = dotted.replace(".", "/")
        for path in (base + ".py", base + "/__init__.py"):
            if path in self.files:
                return path
        return None


GUARDS = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"}


def guards_imports(node):
    """True for a `try` whose handlers let the engine go on without what its body imports."""
    for handler in node.handlers:
        kinds = handler.type.elts if isinstance(handler.type, ast.Tuple) else [handler.type]
        if handler.type is None or any(isinstance(k, ast.Name) and k.id in GUARDS for k in kinds):
            return True
    return False


def executed(statements, guarded=False):
    """(statement, guarded) for the statements Python runs when the module is imported, not those
    inside functions; guarded when a failed import there is caught."""
    for node in statements:
        yield node, guarded
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            continue
        inner_guarded = guarded or (isinstance(node, ast.Try) and guards_imports(node))
        for field in ("body", "orelse", "finalbody", "handlers"):
            inner = getattr(node, field, None)
            if isinstance(inner, list):
                body_guard = inner_guarded if field == "body" else guarded
                yield from executed((n for n in inner if isinstance(n, ast.AST)), body_guard)


def package_of(path):
    parts = path[:-3].split("/")
    return parts[:-1] if parts[-1] == "__init__" else parts[:-1]


def imports_of(source, path):
    """(engine modules, outside top-level modules, outside modules whose absence is caught) that the
    module at `path` imports at import time."""
    tree = ast.parse(source.read(path), path)
    here = package_of(path)
    own, outside, optional = set(), set(), set()

    def add(dotted):
        parts = dotted.split(".")
        if parts[0] == PACKAGE:
            for n in range(1, len(parts) + 1):
                own.add(".".join(parts[:n]))
        else:
            (optional if guarded else outside).add(parts[0])

    for node, guarded in executed(tree.body):
        if isinstance(node, ast.Import):
            for alias in node.names:
                add(alias.name)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = here[:len(here) - node.level + 1] if node.level > 1 else here
                prefix = ".".join(base + ([node.module] if node.module else []))
            else:
                prefix = node.module
            add(prefix)
            for alias in node.names:
                if alias.name != "*" and source.module_file(f"{prefix}.{alias.name}"):
                    add(f"{prefix}.{alias.name}")
    return own, outside, optional


def walk(source):
    seen, outside, optional = set(), set(), set()
    todo = [PACKAGE]
    while todo:
        dotted = todo.pop()
        if dotted in seen:
            continue
        seen.add(dotted)
        path = source.module_file(dotted)
        if path is None:
            continue
        own, more, maybe = imports_of(source, path)
        outside |= more
        optional |= maybe
        todo.extend(own - seen)

    def third_party(names):
        return sorted(m for m in names if m not in sys.stdlib_module_names and m != "__future__")

    return third_party(outside), third_party(optional - outside)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--git-dir", required=True, help="a clone of zyddnys/manga-image-translator")
    p.add_argument("--commit", default=None, help="the engine's commit (MIT_COMMIT by default)")
    args = p.parse_args(argv)
    commit = args.commit or pinned_commit()
    modules, optional = walk(Source(args.git_dir, commit))
    print(f"# Top-level modules outside the standard library that manga-image-translator {commit}")
    print("# imports when `manga_translator` is imported. Made by scripts/engine-imports.py; run it again")
    print("# when MIT_COMMIT changes.")
    for m in modules:
        print(m)
    print("# Imported where the engine goes on without them:")
    for m in optional:
        print("# " + m)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
