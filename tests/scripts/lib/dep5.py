"""Debian copyright files in the machine-readable format (copyright-format
1.0): their paragraphs, the licence that covers a path, and licence texts.

    import dep5
    paras = dep5.read("/usr/share/doc/zlib1g/copyright")
    dep5.licence_of(paras, "contrib/minizip/zip.c")     # "Zlib"
    dep5.licence_text(paras, "Zlib")                    # its text, or None

A paragraph is a dict from field name (as written) to its value: the first
line's text, then each continuation line without its first space, " ." read
as an empty line. Only what the checks need; no validation beyond it.
"""

import fnmatch
import re


def parse(text):
    """The paragraphs of a copyright file's text, in order."""
    paragraphs, current, field = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if current:
                paragraphs.append(current)
            current, field = {}, None
        elif line[0] in " \t":
            if field is None:
                raise ValueError(f"a continuation line before any field: {line!r}")
            body = line[1:]
            current[field] += "\n" + ("" if body.strip() == "." else body)
        else:
            name, colon, value = line.partition(":")
            if not colon:
                raise ValueError(f"not a field: {line!r}")
            field = name.strip()
            if field in current:
                raise ValueError(f"field {field} twice in one paragraph")
            current[field] = value.strip()
    if current:
        paragraphs.append(current)
    return paragraphs


def read(path):
    with open(path, encoding="utf-8") as source:
        return parse(source.read())


def synopsis(paragraph):
    """The licence name of a paragraph's License field ("" when none)."""
    return paragraph.get("License", "").split("\n", 1)[0].strip()


def inline_text(paragraph):
    """The licence text a paragraph carries after its licence name, or None."""
    _, _, text = paragraph.get("License", "").partition("\n")
    return text.strip("\n") or None


def files_paragraphs(paragraphs):
    return [p for p in paragraphs if "Files" in p]


def licence_of(paragraphs, path):
    """The licence name of `path`: the last Files paragraph with a matching
    pattern wins (`*` also matches "/"), as the format says."""
    found = ""
    for paragraph in files_paragraphs(paragraphs):
        for pattern in paragraph["Files"].split():
            if fnmatch.fnmatchcase(path, pattern):
                found = synopsis(paragraph)
    return found


def licences_of_bare_name(paragraphs, name, under):
    """The licences a file known only by its name (no folder) may have when
    it comes from the folder `under`: those of every pattern there whose
    last part matches the name, and that of `*`."""
    found = set()
    for paragraph in files_paragraphs(paragraphs):
        for pattern in paragraph["Files"].split():
            if pattern == "*" or (pattern.startswith(under) and
                                  fnmatch.fnmatchcase(name, pattern.rsplit("/", 1)[-1])):
                found.add(synopsis(paragraph))
    return found


def licence_text(paragraphs, name):
    """The text of licence `name`: a stand-alone License paragraph's, or the
    first Files paragraph that carries it inline. None when there is none."""
    for paragraph in paragraphs:
        if "Files" not in paragraph and synopsis(paragraph) == name and inline_text(paragraph):
            return inline_text(paragraph)
    for paragraph in files_paragraphs(paragraphs):
        if synopsis(paragraph) == name and inline_text(paragraph):
            return inline_text(paragraph)
    return None


def words(text):
    """The text as one line of words, for comparing texts whatever their
    line breaks and indentation."""
    return " ".join(re.split(r"\s+", text.strip()))
