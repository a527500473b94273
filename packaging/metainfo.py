#!/usr/bin/env python3
"""Writes Quilvane's AppStream metainfo from its template and the changelog.

    python3 packaging/metainfo.py TEMPLATE CHANGELOG OUTPUT NAME=VALUE...

Every @NAME@ of the template becomes its VALUE (escaped for XML), and
@RELEASES@ one <release> per entry of the Debian changelog, newest first: the
entry's version, the date of its trailer line as YYYY-MM-DD, and its items as
the release's description. The lines from "<!-- if NAME -->" to
"<!-- end NAME -->" are kept (without those two) when NAME has a value that
is not empty, and left out otherwise, so that an address the project does
not have yet is named nowhere. A @NAME@ without a value, an empty value
outside such a part, or a changelog entry without a trailer, is an error.
"""

import email.utils
import re
import sys
from xml.sax.saxutils import escape

HEADER = re.compile(r"^quilvane \(([^)]+)\) ")
TRAILER = re.compile(r"^ -- .+?  (.+)$")
ITEM = re.compile(r"^  \* (.*)$")
MORE = re.compile(r"^    (\S.*)$")


def releases(changelog):
    """[(version, date, [item text])] of the changelog, in its order."""
    found, entry = [], None
    for line in changelog.splitlines():
        if HEADER.match(line):
            if entry is not None:
                raise ValueError(f"the entry of {entry[0]} has no trailer line")
            entry = (HEADER.match(line).group(1), [])
        elif entry is None:
            continue
        elif ITEM.match(line):
            entry[1].append(ITEM.match(line).group(1))
        elif MORE.match(line) and entry[1]:
            entry[1][-1] += " " + MORE.match(line).group(1)
        elif TRAILER.match(line):
            when = email.utils.parsedate_to_datetime(TRAILER.match(line).group(1))
            found.append((entry[0], when.strftime("%Y-%m-%d"), entry[1]))
            entry = None
    if entry is not None:
        raise ValueError(f"the entry of {entry[0]} has no trailer line")
    return found


def releases_xml(changelog):
    lines = []
    for version, date, items in releases(changelog):
        lines.append(f'    <release version="{escape(version)}" date="{date}">')
        lines.append("      <description>")
        lines.append("        <ul>")
        lines += [f"          <li>{escape(item)}</li>" for item in items]
        lines.append("        </ul>")
        lines.append("      </description>")
        lines.append("    </release>")
    return "\n".join(lines)


def main(argv):
    template_path, changelog_path, output_path = argv[1:4]
    values = dict(pair.split("=", 1) for pair in argv[4:])
    with open(changelog_path, encoding="utf-8") as source:
        values_xml = {name: escape(value, {'"': "&quot;"}) for name, value in values.items()}
        values_xml["RELEASES"] = releases_xml(source.read())
    with open(template_path, encoding="utf-8") as source:
        text = source.read()

    def value(match):
        name = match.group(1)
        if name not in values_xml:
            raise KeyError(f"no value for @{name}@")
        return values_xml[name]

    def part(match):
        return match.group(2) if values.get(match.group(1)) else ""

    text = re.sub(r"^[ \t]*<!-- if ([A-Z_]+) -->\n(.*?)^[ \t]*<!-- end \1 -->\n", part, text,
                  flags=re.M | re.S)
    for name in re.findall(r"@([A-Z_]+)@", text):
        if name in values and not values[name]:
            raise ValueError(f"@{name}@ is empty outside an 'if {name}' part")
    text = re.sub(r"@([A-Z_]+)@", value, text)
    with open(output_path, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
