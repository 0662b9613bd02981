"""Builds the HTML manual with Sphinx, warnings as errors, and lists the
files outside the trees that the build loaded (every Python module and shared
library) that the interpreter had not loaded before, for
scripts/setup-check.sh to map to their Debian packages: what the site loads
at start (other packages' .pth files) is not the manual's.

Usage: python3 build_manual.py SOURCE HTML LOADED_FILES
"""

import sys


def loaded_files():
    files = {getattr(module, "__file__", None) for module in list(sys.modules.values())}
    with open("/proc/self/maps") as maps:
        files |= {fields[5] for fields in (line.split() for line in maps) if len(fields) >= 6}
    return sorted(f for f in files if f and f.startswith("/"))


def main():
    source, html, listing = sys.argv[1:4]
    before = set(loaded_files())
    from sphinx.cmd.build import build_main

    status = build_main(["-W", "--keep-going", "-q", "-b", "html", "-d", html + ".doctrees", source, html])
    with open(listing, "w") as out:
        out.write("\n".join(f for f in loaded_files() if f not in before) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
