#!/usr/bin/env python3
"""Checks every translated string file against the reference (first) language.

usage: CheckTranslations.py STRINGS_DIR [CODE...]

For each language of Languages.txt after the first (or only the CODEs named), every stored
entry is compared with the reference entry of the same id:
- no entry is still marked !untranslated;
- an empty reference text stays empty, a non-empty one is not emptied;
- the text has as many \\r\\n line breaks, and every line keeps the reference line's leading
  and trailing blanks (an empty line stays empty), so layouts and indents survive;
- key names (F1-F12, Fn, Ctrl) and placeholders (%x, <name>, {name}) occur as
  often as in the reference;
- a text identical to the reference (and not !invariant there) is listed in
  Allowlist/CODE.txt with a reason, and every id listed there is identical, so the list stays
  exact; the list may also let an empty reference text be a single blank in that language;
- every language has a glossary, Glossary/CODE.md.
Exit status 1 with one line per finding, file and id named.
"""
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from SyncLanguages import read_entries  # noqa: E402

ESCAPE = re.compile(r'\\(u[0-9A-Fa-f]{4}|.)')
SIMPLE = {'r': '\r', 'n': '\n', 't': '\t', '"': '"', '\\': '\\'}
KEY = re.compile(r'(?<![A-Za-z0-9])(F1[0-2]|F[1-9]|Fn|Ctrl)(?![A-Za-z0-9])')
PLACEHOLDER = re.compile(r'%[-0-9.]*[A-Za-z]|<[A-Za-z_][A-Za-z0-9_ ]*>|\{[^{}]*\}')
BLANKS = ' \t'


def unescape(text):
    return ESCAPE.sub(lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == 'u' and len(m.group(1)) == 5
                      else SIMPLE.get(m.group(1), m.group(1)), text)


def languages(directory):
    codes = []
    for line in open(os.path.join(directory, 'Languages.txt'), encoding='utf-8'):
        fields = line.split()
        if fields and fields[0] == 'language':
            codes.append(fields[1])
    return codes


def read_allowlist(path):
    """id -> reason; lines are 'ID  # reason'."""
    allowed = {}
    if not os.path.exists(path):
        return allowed, ['%s: missing' % path]
    problems = []
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        body, _, reason = line.partition('#')
        body = body.strip()
        if not body:
            continue
        if not body.isdigit() or not reason.strip():
            problems.append('%s:%d: expected "ID  # reason"' % (path, number))
            continue
        if int(body) in allowed:
            problems.append('%s:%d: id %s listed twice' % (path, number, body))
        allowed[int(body)] = reason.strip()
    return allowed, problems


def edges(line):
    stripped = line.strip(BLANKS)
    if not stripped:
        return (line, '')
    start = len(line) - len(line.lstrip(BLANKS))
    end = len(line.rstrip(BLANKS))
    return (line[:start], line[end:])


def check_entry(reference, text, allowed):
    problems = []
    if not reference:
        if text and not (allowed and text == ' '):
            problems.append('the reference text is empty, this one is not')
        return problems
    if not text:
        problems.append('empty, the reference is not')
        return problems
    ref_lines, lines = reference.split('\r\n'), text.split('\r\n')
    if len(ref_lines) != len(lines):
        problems.append('%d lines, the reference has %d' % (len(lines), len(ref_lines)))
    else:
        for number, (ref_line, line) in enumerate(zip(ref_lines, lines), 1):
            if not ref_line.strip(BLANKS):
                if ref_line != line:
                    problems.append('line %d should be %r as in the reference' % (number, ref_line))
            elif not line.strip(BLANKS):
                problems.append('line %d is blank, the reference line is not' % number)
            elif edges(ref_line) != edges(line):
                problems.append('line %d: leading/trailing blanks %r differ from the reference %r'
                                % (number, edges(line), edges(ref_line)))
    if '\n' in reference.replace('\r\n', '') or '\n' in text.replace('\r\n', ''):
        if reference.replace('\r\n', '').count('\n') != text.replace('\r\n', '').count('\n'):
            problems.append('bare line breaks differ from the reference')
    for pattern, what in ((KEY, 'key names'), (PLACEHOLDER, 'placeholders')):
        want, have = Counter(pattern.findall(reference)), Counter(pattern.findall(text))
        if want != have:
            problems.append('%s %s, the reference has %s' % (what, sorted(have.elements()), sorted(want.elements())))
    return problems


def check_language(directory, reference, code):
    problems = []
    path = os.path.join(directory, code + '.str')
    entries = read_entries(path)
    allowed, allow_problems = read_allowlist(os.path.join(directory, 'Allowlist', code + '.txt'))
    problems += allow_problems
    if not os.path.exists(os.path.join(directory, 'Glossary', code + '.md')):
        problems.append('%s: no glossary Glossary/%s.md' % (code, code))
    for ident, (_, raw, flags) in sorted(entries.items()):
        if ident == 1 or ident not in reference:
            continue
        _, ref_raw, ref_flags = reference[ident]
        where = '%s.str id %d' % (code, ident)
        if 'untranslated' in flags:
            problems.append('%s: still marked !untranslated' % where)
            continue
        if 'invariant' in ref_flags:
            continue
        ref_text, text = unescape(ref_raw), unescape(raw)
        for problem in check_entry(ref_text, text, ident in allowed):
            problems.append('%s: %s' % (where, problem))
        if ref_text and text == ref_text and ident not in allowed:
            problems.append('%s: identical to the reference but not in Allowlist/%s.txt: %r'
                            % (where, code, ref_text[:60]))
    for ident in sorted(allowed):
        if ident not in entries or ident not in reference:
            problems.append('Allowlist/%s.txt: id %d is not stored' % (code, ident))
        elif not reference[ident][1]:
            if unescape(entries[ident][1]) != ' ':
                problems.append('Allowlist/%s.txt: id %d has an empty reference and is not a single blank'
                                % (code, ident))
        elif unescape(entries[ident][1]) != unescape(reference[ident][1]):
            problems.append('Allowlist/%s.txt: id %d is not identical to the reference' % (code, ident))
    return problems


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    directory = argv[1]
    codes = languages(directory)
    reference = read_entries(os.path.join(directory, codes[0] + '.str'))
    wanted = argv[2:] or codes[1:]
    unknown = [code for code in wanted if code not in codes[1:]]
    if unknown:
        raise SystemExit('unknown language(s): %s' % ' '.join(unknown))
    problems = []
    for code in wanted:
        problems += check_language(directory, reference, code)
    for problem in problems:
        print(problem)
    print('%d languages checked, %d findings' % (len(wanted), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
