#!/usr/bin/env python3
"""The translation check on small string folders: each fault it exists for is reported, and a
faithful translation passes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'Tools', 'StringCompiler',
                      'CheckTranslations.py')

ENGLISH = '\n'.join([
    '1 STR_NAME "English"',
    '2 STR_SAVE "Save Changes"',
    '3 STR_NOTE "  Press F10 to save"',
    '4 STR_HELP "First line\\r\\n  - second line"',
    '5 STR_BIOS "BIOS"',
    '6 STR_FREE ""',
    '7 STR_URL "http://<server>:<port>"',
    '8 STR_RULE "----" !invariant',
]) + '\n'

GOOD = {
    2: '"Änderungen speichern"',
    3: '"  F10 drücken zum Speichern"',
    4: '"Erste Zeile\\r\\n  - zweite Zeile"',
    5: '"BIOS"',
    6: '""',
    7: '"http://<server>:<port>"',
}


def german(overrides):
    texts = dict(GOOD)
    texts.update(overrides)
    lines = ['1 STR_NAME "Deutsch"']
    symbols = {2: 'SAVE', 3: 'NOTE', 4: 'HELP', 5: 'BIOS', 6: 'FREE', 7: 'URL'}
    for ident in range(2, 8):
        lines.append('%d STR_%s %s' % (ident, symbols[ident], texts[ident]))
    lines.append('8 STR_RULE "----"')
    return '\n'.join(lines) + '\n'


class CheckTranslations(unittest.TestCase):
    def run_check(self, text, allowlist='5  # acronym\n7  # placeholders only\n', glossary=True):
        with tempfile.TemporaryDirectory() as directory:
            def write(name, content):
                os.makedirs(os.path.dirname(os.path.join(directory, name)), exist_ok=True)
                with open(os.path.join(directory, name), 'w', encoding='utf-8') as f:
                    f.write(content)
            write('Languages.txt', 'ids 1 8\nlanguage en-US "English"\nlanguage de-DE "Deutsch"\n')
            write('en-US.str', ENGLISH)
            write('de-DE.str', text)
            if allowlist is not None:
                write('Allowlist/de-DE.txt', allowlist)
            if glossary:
                write('Glossary/de-DE.md', '# de-DE\n')
            result = subprocess.run([sys.executable, SCRIPT, directory], capture_output=True, text=True)
            return result.returncode, result.stdout

    def test_a_faithful_translation_passes(self):
        code, out = self.run_check(german({}))
        self.assertEqual(code, 0, out)

    def test_each_fault_is_reported(self):
        cases = [
            ('still untranslated', {2: '"Save Changes" !untranslated'}, 'still marked !untranslated'),
            ('leading blanks lost', {3: '"F10 drücken zum Speichern"'}, 'leading/trailing blanks'),
            ('key name lost', {3: '"  Zum Speichern drücken"'}, 'key names'),
            ('line break lost', {4: '"Erste Zeile  - zweite Zeile"'}, '1 lines, the reference has 2'),
            ('indent of a line lost', {4: '"Erste Zeile\\r\\n- zweite Zeile"'}, 'line 2'),
            ('placeholder lost', {7: '"http://<Server>:<port>"'}, 'placeholders'),
            ('empty text filled', {6: '"Frei"'}, 'reference text is empty'),
            ('text emptied', {2: '""'}, 'empty, the reference is not'),
            ('identical and not listed', {2: '"Save Changes"'}, 'not in Allowlist/de-DE.txt'),
        ]
        for name, overrides, message in cases:
            with self.subTest(name):
                code, out = self.run_check(german(overrides))
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)
                self.assertIn('de-DE.str id', out)

    def test_the_allowlist_stays_exact(self):
        code, out = self.run_check(german({}), allowlist='2  # not identical\n5  # acronym\n7  # placeholders\n')
        self.assertEqual(code, 1)
        self.assertIn('id 2 is not identical', out)
        code, out = self.run_check(german({}), allowlist='5\n7  # placeholders\n')
        self.assertEqual(code, 1)
        self.assertIn('expected "ID  # reason"', out)

    def test_a_language_without_glossary_or_allowlist_fails(self):
        code, out = self.run_check(german({}), glossary=False)
        self.assertEqual(code, 1)
        self.assertIn('no glossary', out)
        code, out = self.run_check(german({}), allowlist=None)
        self.assertEqual(code, 1)
        self.assertIn('missing', out)


if __name__ == '__main__':
    unittest.main()
