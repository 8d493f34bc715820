#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web page in headless Chromium, used as a person would: real key events and clicks,
then the texts, colours and saved bytes read back.

Usage: web_test.py PAGE FIXTURES_DIR
"""

import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import headless_chromium
import sound_formats
from sound_formats import make_recording

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

PAGE = FIXTURES = None
GREEN = 'rgb(192, 255, 192)'
RED = 'rgb(255, 192, 192)'
GREY = 'rgb(224, 224, 224)'
MNEMONICS = ['US', 'IBS', 'USUN', 'ISUN', 'ITXA', 'ITXB', 'TTXA', 'TTXB', 'TNAP', 'TAB', 'MSEP', 'MCON', 'SMA', 'SMB',
             'MRXA', 'MRXB']

# Keeps the page on its download path: headless Chromium offers the File System Access API
# but has nobody to answer its file chooser.
NO_FILE_PICKER = "Object.defineProperty(window, 'showSaveFilePicker', {value: undefined});"

# A file chooser that answers at once, and a file that keeps what is written to it.
FAKE_FILE_PICKER = """
window.pickerCalls = 0;
window.writtenFiles = [];
window.showSaveFilePicker = async (options) => {
  window.pickerCalls += 1;
  window.suggestedName = options.suggestedName;
  return {name: options.suggestedName, createWritable: async () => {
    const parts = [];
    return {write: async (blob) => parts.push(new Uint8Array(await blob.arrayBuffer())),
            close: async () => window.writtenFiles.push(Array.from(parts[0]))};
  }};
};
"""


def browser(locale, script, downloads, prefs=None, arguments=()):
    driver = headless_chromium.start('kavrin-chromium-', {'goog:loggingPrefs': {'performance': 'ALL', 'browser': 'ALL'}},
                                     prefs, arguments)
    driver.execute_cdp_cmd('Emulation.setLocaleOverride', {'locale': locale})
    driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': script})
    driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
    return driver


# Every text the two live regions are given, in turn.
HEARD = """
window.heard = [];
const listen = () => {
  for (const region of document.querySelectorAll('[aria-live]'))
    new MutationObserver(() => region.textContent && window.heard.push(region.textContent))
      .observe(region, {childList: true, characterData: true, subtree: true});
};
document.readyState === 'loading' ? document.addEventListener('DOMContentLoaded', listen) : listen();
"""


class Page(unittest.TestCase):
    locale = 'en-US'
    script = NO_FILE_PICKER + HEARD
    prefs = None

    def arguments(self):
        return ()

    def setUp(self):
        self.downloads = tempfile.mkdtemp(prefix='kavrin-downloads-')
        self.driver = browser(self.locale, self.script, self.downloads, self.prefs, self.arguments())
        self.prepare()
        self.open()

    def prepare(self):
        pass

    def spoken(self):
        """The text the live regions hold now."""
        return self.js("return [...document.querySelectorAll('[aria-live]')].map((r) => r.textContent).join('')")

    def heard(self):
        return self.js('return window.heard')

    def screenshot(self, name):
        folder = os.environ.get('KAVRIN_SCREENSHOTS')
        if folder:
            self.driver.save_screenshot(os.path.join(folder, name + '.png'))

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.downloads, ignore_errors=True)

    def open(self):
        self.driver.get('file://' + PAGE)
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script('return window.kavrinReady !== undefined'))
        # The captions are fitted before the first frame is drawn.
        self.driver.execute_async_script('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))')

    def el(self, name):
        return self.driver.find_element(By.ID, name)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def chord(self, modifier, key):
        ActionChains(self.driver).key_down(modifier).send_keys(key).key_up(modifier).perform()

    def type_into(self, name, text):
        self.el(name).click()
        self.keys(text)

    def retype(self, *boxes):
        """Types each (box, text) over what the box holds, as Ctrl+A and typing do."""
        for name, text in boxes:
            self.el(name).click()
            self.chord(Keys.CONTROL, 'a')
            self.keys(text)

    def background(self, name):
        return self.js('return getComputedStyle(arguments[0]).backgroundColor', self.el(name))

    def value(self, name):
        return self.el(name).get_property('value')

    def focused(self):
        return self.js('return document.activeElement.id')

    def saved_file(self, name='kavrin_telem.txt'):
        path = os.path.join(self.downloads, name)
        WebDriverWait(self.driver, 10).until(lambda d: os.path.exists(path))
        with open(path, 'rb') as f:
            return f.read()

    def fixture(self, name):
        with open(os.path.join(FIXTURES, name), 'rb') as f:
            return f.read()


class English(Page):
    def test_starts_in_us_with_no_request_and_no_error(self):
        self.assertEqual(self.focused(), 'Text1(0)')
        page = 'file://' + PAGE
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] != 'Network.requestWillBeSent' or message['params']['documentURL'] != page:
                continue
            # Its own file, the core it holds inline (data:) and its pictures (blob:).
            url = message['params']['request']['url']
            self.assertTrue(url == page or url.startswith(('data:', 'blob:')), 'the page asked for ' + url[:80])
        self.assertEqual([e for e in self.driver.get_log('browser') if e['level'] == 'SEVERE'], [])
        self.assertEqual(self.value('Text2(0)'), '0')
        self.assertEqual(self.background('Text2(0)'), GREY)
        self.assertEqual(self.el('Label2(3)').get_property('textContent'), 'Charge current from solar battery ')
        self.assertEqual(self.el('Label1(2)').get_property('textContent'), 'USUN')
        self.assertEqual(self.el('Label3(6)').get_property('textContent'), '\u00b0C')

    def test_places_are_the_twips_table_at_15_to_a_pixel(self):
        def place(name):
            return self.js("""const c = document.getElementById('ClientArea').getBoundingClientRect();
                              const r = document.getElementById(arguments[0]).getBoundingClientRect();
                              return [r.left - c.left, r.top - c.top, r.width, r.height];""", name)
        self.assertEqual(place('ClientArea'), [0, 0, 702, 345])
        # The menu bar above the client area, across the window.
        self.assertEqual(self.js("""const f = document.getElementById('Form1').getBoundingClientRect();
                                    const m = document.getElementById('MenuInfo').parentElement.getBoundingClientRect();
                                    const c = document.getElementById('ClientArea').getBoundingClientRect();
                                    return [m.top - f.top, c.top - m.bottom, m.width]"""), [1, 0, 702])
        self.assertEqual(place('Text3(1)'), [168, 16, 65, 19])
        self.assertEqual(place('Frame1'), [16, 48, 681, 89])
        self.assertEqual(place('Text1(8)'), [16 + 48, 48 + 56, 33, 19])
        self.assertEqual(place('Label1(15)'), [16 + 568, 48 + 56, 41, 17])
        self.assertEqual(place('Text2(15)'), [488, 320, 41, 19])
        self.assertEqual(place('Label2(7)'), [16, 320, 177, 17])
        self.assertEqual(place('Image1'), [576, 152, 109, 148])
        self.assertEqual(place('Command1'), [576, 312, 49, 25])

    def test_typing_decodes_every_channel_with_colours_and_words(self):
        self.keys('1')
        self.assertEqual(self.value('Text2(0)'), '0.087')
        self.assertEqual(self.background('Text2(0)'), RED)
        self.keys('20')
        self.assertEqual(self.value('Text2(0)'), '10.44')
        self.assertEqual(self.background('Text2(0)'), GREEN)
        summary = '10.44 V, raw 120, normal range 115 to 175: in range'
        self.assertEqual(self.el('Text2(0)').get_attribute('title'), summary)
        self.assertEqual(self.el('Text2(0)').get_attribute('aria-description'), summary)
        self.assertEqual(self.el('Status').get_attribute('aria-live'), 'polite')
        self.assertEqual(self.spoken(), '10.44 V, in range')
        self.assertEqual(self.el('Text1(0)').get_attribute('aria-label'), 'US, OnBoard Voltage')
        self.assertEqual(self.el('Text2(0)').get_attribute('aria-label'), 'OnBoard Voltage')
        cases = [(1, '9', '0.18', RED), (2, '150', '18', GREEN), (3, '251', '2510', RED),
                 (6, '255.5', '255.5', RED), (10, '1,5', '1', GREEN), (15, '007', '7', GREEN)]
        for channel, raw, text, colour in cases:
            with self.subTest(channel=channel, raw=raw):
                self.type_into('Text1(%d)' % channel, raw)
                self.assertEqual(self.value('Text2(%d)' % channel), text)
                self.assertEqual(self.background('Text2(%d)' % channel), colour)
        self.assertEqual(self.spoken(), '7, in range')
        # The decoded boxes take no typing.
        self.el('Text2(0)').click()
        self.keys('9')
        self.assertEqual(self.value('Text2(0)'), '10.44')

    def test_focus_clears_a_raw_box_undoably(self):
        self.keys('150')
        self.el('Text1(1)').click()
        self.el('Text1(0)').click()
        self.assertEqual(self.value('Text1(0)'), '')
        self.assertEqual(self.value('Text2(0)'), '13.05')  # kept until a new value is typed
        self.js('window.heard = []')
        self.chord(Keys.CONTROL, 'z')
        self.assertEqual(self.value('Text1(0)'), '150')
        self.assertEqual(self.heard(), ['13.05 V, in range'])  # decoded again
        self.keys(Keys.END, Keys.BACKSPACE)
        self.assertEqual(self.value('Text2(0)'), '1.305')
        self.keys(Keys.TAB)
        self.assertEqual(self.focused(), 'Text1(1)')
        self.chord(Keys.SHIFT, Keys.TAB)  # Shift+Tab back empties it too
        self.assertEqual(self.value('Text1(0)'), '')

    def test_pasted_lines_and_digits_of_every_script(self):
        def paste(name, text, replace=False):
            self.js("""const box = document.getElementById(arguments[0]);
                       box.focus();
                       if (arguments[2])
                           box.select();
                       const data = new DataTransfer();
                       data.setData('text/plain', arguments[1]);
                       box.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));""",
                    name, text, replace)
        cases = [('Text1(2)', '\u06f1\u06f2\u06f0\n', '\u06f1\u06f2\u06f0', '14.4', GREEN),
                 ('Text1(0)', '1\r\n5\r\n', '1 5', '1.305', RED),
                 ('Text1(6)', '\uff11\uff12\uff10\uff0e\uff15', '\uff11\uff12\uff10\uff0e\uff15', '120.5', GREEN)]
        for name, pasted, raw, decoded, colour in cases:
            with self.subTest(pasted=pasted):
                paste(name, pasted)
                self.assertEqual(self.value(name), raw)
                channel = name[len('Text1('):-1]
                self.assertEqual(self.value('Text2(%s)' % channel), decoded)
                self.assertEqual(self.background('Text2(%s)' % channel), colour)
        self.chord(Keys.CONTROL, 'z')  # a paste is an edit undo takes back
        self.assertEqual(self.value('Text1(6)'), '')
        paste('Text3(1)', '12:00:00\n', replace=True)
        self.assertEqual(self.value('Text3(1)'), '12:00:00')

    def test_tab_order_is_the_desktop_windows(self):
        self.el('Text3(1)').click()
        order = [self.focused()]
        for _ in range(35):
            self.keys(Keys.TAB)
            order.append(self.focused())
        expected = (['Text3(1)', 'Text3(0)', 'CommandExit'] + ['Text2(%d)' % i for i in range(15, -1, -1)] +
                    ['Text1(%d)' % i for i in range(16)] + ['Command1'])
        self.assertEqual(order, expected)

    def test_save_downloads_the_desktop_reports_bytes(self):
        self.retype(('Text3(0)', '12/21/2026'), ('Text3(1)', '11:03:38 PM'))
        self.el('Command1').click()
        self.assertEqual(self.saved_file(), self.fixture('report_at_start.txt'))

    def test_captions_fit_their_boxes(self):
        overflowing = self.js("""return [...document.querySelectorAll('.label')]
            .filter((l) => l.firstChild.getBoundingClientRect().width > l.getBoundingClientRect().width + 0.5)
            .map((l) => l.id);""")
        self.assertEqual(overflowing, [])
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('Label2(0)')).fontSynthesis"),
                         'none')

    def test_one_about_box_and_escape_closes_it(self):
        self.el('MenuInfo').click()
        self.el('MenuInfo').click()
        self.assertEqual(self.js("return document.querySelectorAll('[role=dialog]').length"), 1)
        self.assertTrue(self.el('Form2').is_displayed())
        self.assertEqual(self.el('Form2.Label2').get_property('textContent'), 'Version 1.1    (21 August 2009)')
        self.assertEqual(self.el('Form2.Label1').get_property('textContent'), 'Simple Kavrin Telemetry Decoder')
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.el('Form2').is_displayed())
        # Not modal: the main window takes typing while the box is open.
        self.chord(Keys.ALT, 'i')
        self.assertTrue(self.el('Form2').is_displayed())
        self.type_into('Text1(0)', '120')
        self.assertEqual(self.value('Text2(0)'), '10.44')
        self.assertTrue(self.el('Form2').is_displayed())

    def test_exit_ends_at_once_and_can_start_again(self):
        self.keys('120')
        self.el('MenuInfo').click()
        self.el('CommandExit').click()
        self.assertTrue(self.el('Ended').is_displayed())
        self.assertFalse(self.el('Form1').is_displayed())
        self.assertFalse(self.el('Form2').is_displayed())
        self.assertEqual(self.js("return [...document.querySelectorAll('input')].filter((b) => b.value).length"), 0)
        self.el('StartAgain').click()
        WebDriverWait(self.driver, 20).until(
            lambda d: d.execute_script("return window.kavrinReady !== undefined && document.getElementById('Text2(0)')"))
        self.assertEqual(self.value('Text2(0)'), '0')
        self.assertEqual(self.focused(), 'Text1(0)')


# Open's file chooser counted instead of shown: headless Chromium has nobody to answer it.
COUNT_FILE_CHOOSERS = """
window.fileChoosers = 0;
const click = HTMLInputElement.prototype.click;
HTMLInputElement.prototype.click = function () {
  if (this.type === 'file')
    window.fileChoosers += 1;
  else
    click.call(this);
};
"""

FRAME = '2026-12-22T06:40:12Z RS30 120 77 96 150 20 30 1?0 26 27 28 1 2 3 4 5 6'


class ReceivedText(Page):
    """Frames pasted, opened and dropped, and the boxes' bounds, by real key events."""
    script = NO_FILE_PICKER + HEARD + COUNT_FILE_CHOOSERS

    def prepare(self):
        self.driver.execute_cdp_cmd('Emulation.setTimezoneOverride', {'timezoneId': 'Asia/Tokyo'})
        self.driver.execute_cdp_cmd('Browser.grantPermissions', {'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})

    def clipboard(self, text):
        self.driver.execute_async_script('navigator.clipboard.writeText(arguments[0]).then(arguments[1], (e) => arguments[1](String(e)))',
                                         text)

    def paste(self):
        self.chord(Keys.CONTROL, 'v')

    def raw(self):
        return [self.value('Text1(%d)' % i) for i in range(16)]

    def note(self):
        return self.js("const n = document.getElementById('Note'); return n.hidden ? null : n.textContent")

    def test_a_pasted_frame_fills_every_box_and_sends_the_focus_to_the_unread_one(self):
        self.clipboard(FRAME)
        self.paste()
        self.assertEqual(self.raw(), ['120', '77', '96', '150', '20', '30', '', '26', '27', '28', '1', '2', '3', '4', '5', '6'])
        self.assertEqual(self.value('Text2(0)'), '10.44')
        message = 'Filled 15 channels. %s not read (copied as 1?0).' % self.el('Label1(6)').text
        self.assertEqual(self.note(), message)
        self.assertIn(message, self.heard())
        self.assertEqual(self.focused(), 'Text1(6)')
        # Received at 06:40:12 UTC: the date and time boxes say when, in local time.
        self.assertEqual([self.value('Text3(0)'), self.value('Text3(1)')], ['12/22/2026', '3:40:12 PM'])
        self.screenshot('pasted-frame')
        # One Ctrl+Z takes the whole paste back; again, the frame fills anew.
        self.chord(Keys.CONTROL, 'z')
        self.assertEqual(self.raw(), [''] * 16)
        self.assertEqual([self.value('Text2(0)'), self.background('Text2(0)')], ['0', GREY])  # as before the paste
        self.el('Text1(0)').click()
        self.paste()
        self.assertEqual(self.value('Text1(0)'), '120')
        self.keys('130')
        self.assertEqual(self.value('Text1(6)'), '130')
        # Three numbers are no frame: they go into the box alone, by the single-line rule.
        self.el('Text1(3)').click()
        self.clipboard('1 2 0')
        self.paste()
        self.assertEqual(self.value('Text1(3)'), '1 2 0')
        self.assertEqual(self.value('Text1(4)'), '20')

    def test_pasted_and_typed_text_is_cleaned_and_bounded(self):
        cases = [('Text1(1)', '12\t3\u0007', '12 3', None),
                 ('Text1(2)', '\u202e77\u2066', '77', None),
                 ('Text1(3)', '9' * 40, '9' * 32, 'Pasted text cut to 32 characters'),
                 ('Text3(1)', 'x' * 100, 'x' * 64, 'Pasted text cut to 64 characters')]
        for name, pasted, held, message in cases:
            with self.subTest(box=name, pasted=pasted):
                self.el(name).click()
                self.chord(Keys.CONTROL, 'a')
                self.clipboard(pasted)
                self.paste()
                self.assertEqual(self.value(name), held)
                self.assertEqual(self.note(), message)
                if message:
                    self.assertEqual(self.heard()[-1], message)
                    self.screenshot('cut-message')
                self.js("document.getElementById('Note').hidden = true")
        # Typing past the bound is refused, without a word.
        self.el('Text1(5)').click()
        self.keys('1' * 40)
        self.assertEqual(self.value('Text1(5)'), '1' * 32)
        self.assertIsNone(self.note())

    def open_fixture(self, name):
        self.el('OpenFile').send_keys(os.path.join(FIXTURES, name))

    def test_open_by_alt_o_then_choose_a_frame_by_keyboard(self):
        self.chord(Keys.ALT, 'o')
        self.assertEqual(self.js('return window.fileChoosers'), 1)
        self.open_fixture('two-frames.txt')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
        self.assertEqual(self.focused(), 'ChooserList')
        listbox = self.el('ChooserList')
        self.assertEqual(listbox.get_attribute('role'), 'listbox')
        rows = self.js("return [...document.querySelectorAll('#ChooserList [role=option]')].map((r) => [r.textContent, r.getAttribute('aria-label')])")
        self.assertEqual(rows, [['2026-12-22T06:40:00Z, line 1: 120 77 96 150 20 30 25 26 27 28 1 2 3 4 5 6',
                                 '2026-12-22T06:40:00Z, line 1: 120 77 96 150 20 30 25 26 27 28 1 2 3 4 5 6'],
                                ['2026-12-22T06:52:00Z, line 2: 142 ? 96 25 15 0 10 30 99 18 1 2 3 4 5 ?',
                                 '2026-12-22T06:52:00Z, line 2: 142 not read 96 25 15 0 10 30 99 18 1 2 3 4 5 not read']])
        self.assertEqual(listbox.get_attribute('aria-activedescendant'), 'ChooserRow(1)')  # the last
        self.screenshot('chooser')
        self.keys(Keys.UP)
        self.assertEqual(listbox.get_attribute('aria-activedescendant'), 'ChooserRow(0)')
        self.assertEqual(self.el('ChooserRow(0)').get_attribute('aria-selected'), 'true')
        self.keys(Keys.ENTER)
        self.assertFalse(self.el('Chooser').is_displayed())
        self.assertEqual(self.raw(), ['120', '77', '96', '150', '20', '30', '25', '26', '27', '28', '1', '2', '3', '4', '5', '6'])
        self.assertEqual([self.value('Text3(0)'), self.value('Text3(1)')], ['12/22/2026', '3:40:00 PM'])
        self.assertEqual(self.note(), 'Filled 16 channels.')
        self.assertEqual(self.focused(), 'Text1(0)')
        # Again, the second frame: its unread channel is emptied and takes the focus; Escape
        # leaves the boxes as they are.
        self.chord(Keys.ALT, 'o')
        self.open_fixture('two-frames.txt')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.el('Chooser').is_displayed())
        self.assertEqual(self.value('Text1(0)'), '120')
        self.chord(Keys.ALT, 'o')
        self.open_fixture('two-frames.txt')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
        self.keys(Keys.TAB)
        self.assertEqual(self.js('return document.activeElement.textContent'), 'Fill')
        self.keys(Keys.ENTER)
        self.assertEqual(self.value('Text1(0)'), '142')
        self.assertEqual(self.value('Text1(1)'), '')
        self.assertEqual(self.value('Text1(15)'), '')  # a marked frame of 15 leaves MRXB empty
        self.assertEqual(self.focused(), 'Text1(1)')
        self.assertEqual(self.note(), 'Filled 14 channels. %s not read (copied as 1?0). %s not received.'
                         % (self.el('Label1(1)').text, self.el('Label1(15)').text))

    def test_a_key_while_the_focus_waits_after_the_browsers_chooser_is_the_dialogs(self):
        # The browser's own chooser, as a click on the file input opens it, answered at once.
        chooser = ("const input = document.getElementById('OpenFile');"
                   "input.addEventListener('click', (e) => e.preventDefault(), {once: true});"
                   "input.dispatchEvent(new MouseEvent('click', {bubbles: true}))")
        cases = [('Escape', Keys.ESCAPE, lambda: not self.el('Chooser').is_displayed() and self.focused() == 'Text1(0)'),
                 ('Up', Keys.UP, lambda: self.el('ChooserList').get_attribute('aria-activedescendant') == 'ChooserRow(0)'),
                 ('Return', Keys.ENTER, lambda: not self.el('Chooser').is_displayed() and self.value('Text1(1)') == '')]
        for name, key, done in cases:
            with self.subTest(key=name):
                self.js(chooser)
                self.open_fixture('two-frames.txt')
                WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
                self.assertEqual(self.focused(), 'Text1(0)')  # a screen reader hears the way back first
                self.keys(key)
                self.assertTrue(done())
                self.assertEqual(self.focused() == 'ChooserList', self.el('Chooser').is_displayed())
                if self.el('Chooser').is_displayed():
                    self.keys(Keys.ESCAPE)
        # Left alone, the focus goes to the list once the way back has been heard.
        self.js(chooser)
        self.open_fixture('two-frames.txt')
        WebDriverWait(self.driver, 5).until(lambda d: self.focused() == 'ChooserList')

    def test_a_file_dropped_on_the_page_is_opened(self):
        self.js("""const data = new DataTransfer();
                   data.items.add(new File([arguments[0]], 'dropped.txt', {type: 'text/plain'}));
                   const target = document.getElementById('Label6');
                   for (const type of ['dragenter', 'dragover', 'drop'])
                     target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));""",
                FRAME.replace('1?0', '130'))
        WebDriverWait(self.driver, 10).until(lambda d: self.value('Text1(15)') == '6')
        self.assertEqual(self.value('Text1(6)'), '130')
        self.assertEqual(self.note(), 'Filled 16 channels.')
        # A file without a frame says so.
        self.js("""const data = new DataTransfer();
                   data.items.add(new File(['CQ DE UA3XYZ 599'], 'chat.txt', {type: 'text/plain'}));
                   document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));""")
        WebDriverWait(self.driver, 10).until(lambda d: self.note() == 'No frame found in chat.txt')
        self.assertEqual(self.value('Text1(6)'), '130')


# The sound input's stream kept for the test, and a refusal of it when asked for.
KEEP_STREAM = """
const getUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
navigator.mediaDevices.getUserMedia = async (constraints) => {
  window.askedFor = constraints;
  if (window.refuseInput)
    throw new DOMException('Permission denied', 'NotAllowedError');
  return (window.inputStream = await getUserMedia(constraints));
};
"""


class Recordings(Page):
    """Recordings opened: decoded by the browser, then by the Morse decoder in the page."""
    script = NO_FILE_PICKER + HEARD + KEEP_STREAM

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='kavrin-recordings-')
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.work, ignore_errors=True)

    def message(self):
        WebDriverWait(self.driver, 30).until(
            lambda d: self.js("const m = document.getElementById('Message'); return m !== null && m.getAttribute('role') === 'dialog' && m.offsetWidth > 0"))
        return self.el('MessageTitle').text, self.el('MessageText').text

    def test_two_frames_named_by_time_go_to_the_chooser_with_their_morse(self):
        path = os.path.join(self.work, 'satnogs_1234567_2026-12-22T06-40-12.wav')
        sent = make_recording(path, 'rate=8000', 'frames=2', 'seed=3', 'lead=1')
        self.el('OpenFile').send_keys(path)
        WebDriverWait(self.driver, 60).until(lambda d: self.el('Chooser').is_displayed())
        rows = self.js("return [...document.querySelectorAll('#ChooserList [role=option]')].map((r) => r.textContent)")
        self.assertEqual(len(rows), 2)
        for row, (start, values) in zip(rows, sent):
            self.assertEqual(row.split(': ', 1)[1], ' '.join(values))
            self.assertTrue(row.startswith('2026-12-22T06:40:'), row)
        # The selected row's Morse above the list, as the decoder gave it.
        self.assertEqual(self.el('ChooserReceived').text, 'RS30 ' + ' '.join(sent[1][1]) + ' RS30')
        self.keys(Keys.UP)
        self.assertEqual(self.el('ChooserReceived').text, 'RS30 ' + ' '.join(sent[0][1]) + ' RS30')
        self.screenshot('recording-chooser')
        self.keys(Keys.ENTER)
        self.assertEqual([self.value('Text1(%d)' % i) for i in range(16)], sent[0][1])
        self.assertEqual(self.value('Text3(0)'), '12/22/2026')
        # One Ctrl+Z takes the whole frame back.
        self.chord(Keys.CONTROL, 'z')
        self.assertEqual(self.value('Text1(15)'), '')

    def test_a_broken_file_and_one_too_long_are_said_plainly(self):
        broken = os.path.join(self.work, 'broken.wav')
        with open(broken, 'wb') as f:
            f.write(b'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00' + bytes(range(256)) * 4)
        self.el('OpenFile').send_keys(broken)
        title, text = self.message()
        self.assertEqual(title, 'Cannot read broken.wav')
        self.assertIn('broken.wav', text)
        self.assertEqual(self.focused(), 'MessageButton')
        self.keys(Keys.ESCAPE)
        self.assertEqual(self.focused(), 'Text1(0)')
        # Two hours of 48 kHz FLAC, as its header says: refused before the browser decodes it.
        info = (48000 << 44) | (0 << 41) | (15 << 36) | (2 * 3600 * 48000)
        long = os.path.join(self.work, 'pass.flac')
        with open(long, 'wb') as f:
            f.write(b'fLaC\x80\x00\x00\x22' + bytes(10) + info.to_bytes(8, 'big') + bytes(16))
        self.el('OpenFile').send_keys(long)
        title, text = self.message()
        self.assertEqual(title, 'Too long for the browser')
        self.assertTrue(text.startswith('pass.flac holds 2 h 0 min of sound, too long for the browser'), text)
        self.assertIn('Kavrin CW Telemetry Decoder', text)
        self.assertIn('kavrin-decode', text)
        self.screenshot('recording-too-long')
        self.keys(Keys.ENTER)
        self.assertFalse(self.el('Message').is_displayed())

    def test_each_kind_the_browser_decodes_gives_its_frames_to_the_chooser(self):
        wav = os.path.join(self.work, 'satnogs_1234567_2026-12-22T06-40-12.wav')
        sent = make_recording(wav, 'rate=16000', 'wpm=40', 'frames=2', 'seed=6', 'lead=0.5')
        for kind in sound_formats.FORMATS:
            with self.subTest(kind):
                self.el('OpenFile').send_keys(sound_formats.convert(wav, kind))
                WebDriverWait(self.driver, 60).until(lambda d: self.el('Chooser').is_displayed())
                rows = self.js("return [...document.querySelectorAll('#ChooserList [role=option]')].map((r) => r.textContent)")
                self.assertEqual([row.split(': ', 1)[1] for row in rows], [' '.join(values) for _, values in sent])
                self.assertTrue(all(row.startswith('2026-12-22T06:40:') for row in rows), rows)
                self.assertEqual(self.el('ChooserReceived').text, 'RS30 ' + ' '.join(sent[1][1]) + ' RS30')
                self.screenshot('recording-chooser-' + kind)
                self.keys(Keys.ESCAPE)
                self.assertFalse(self.el('Chooser').is_displayed())

    def test_over_an_hour_of_each_kind_is_refused_before_the_browser_decodes_it(self):
        # The length as each encoder's header gives it; MP3's header has none, so its size.
        for kind, said in (('wav', 'holds 1 h 2 min of sound, too long'), ('flac', 'holds 1 h 2 min of sound, too long'),
                           ('ogg', 'holds 1 h [23] min of sound, too long'),
                           ('opus', 'holds 1 h [23] min of sound, too long'), ('mp3', 'is 33 MB, too large')):
            with self.subTest(kind):
                self.el('OpenFile').send_keys(sound_formats.long_file(self.work, kind))
                title, text = self.message()
                self.assertEqual(title, 'Too long for the browser')
                self.assertRegex(text, r'^long\.' + kind + ' ' + said + ' for the browser')
                self.assertIn('Kavrin CW Telemetry Decoder', text)
                self.assertIn('kavrin-decode', text)
                self.screenshot('recording-too-long-' + kind)
                self.keys(Keys.ENTER)
                self.assertFalse(self.el('Message').is_displayed())

    def test_listen_refused_is_said_plainly(self):
        self.js('window.refuseInput = true')
        self.chord(Keys.ALT, 'l')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStartStop').text == 'Start')
        self.assertTrue(self.el('ListenStatus').text.startswith('The browser did not allow the sound input'))
        self.assertIn('did not allow', self.js("return document.getElementById('ListenSaid').textContent"))
        self.assertEqual(self.focused(), 'ListenStartStop')


# Listen decodes in a worker: the page's thread makes no decoder of its own.
COUNT_PAGE_DECODERS = """window.pageDecoders = 0;
const PageDecoder = Module.Decoder;
Module.Decoder = function (...values) { ++window.pageDecoders; return new PageDecoder(...values); };"""


class FakeInput(Page):
    """A page whose sound input is Chromium's fake one, fed once from a generated recording."""
    recording_words = ()

    def arguments(self):
        self.work = tempfile.mkdtemp(prefix='kavrin-listen-')
        self.recording = os.path.join(self.work, 'live.wav')
        self.sent = make_recording(self.recording, *self.recording_words)
        return ('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
                '--use-file-for-fake-audio-capture=%s%%noloop' % self.recording)

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.work, ignore_errors=True)


class Listen(FakeInput):
    """Listen on Chromium's fake sound input, fed once from a generated recording."""
    script = NO_FILE_PICKER + HEARD + KEEP_STREAM
    recording_words = ('rate=44100', 'wpm=40', 'seed=4', 'lead=0.5')

    def arguments(self):
        arguments = super().arguments()
        self.seconds = (os.path.getsize(self.recording) - 44) / 2 / 44100
        return arguments

    def test_alt_l_hears_a_frame_that_fills_the_boxes_and_stop_and_loss_are_said(self):
        self.js(COUNT_PAGE_DECODERS)
        self.chord(Keys.ALT, 'l')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStatus').text.startswith('Listening to'))
        started = time.monotonic()
        self.assertEqual(self.js('return window.askedFor.audio'),
                         {'echoCancellation': False, 'noiseSuppression': False, 'autoGainControl': False})
        self.assertEqual(self.focused(), 'ListenStartStop')
        # Characters come as they are heard, with the tone they were read on.
        WebDriverWait(self.driver, 30).until(lambda d: len(self.el('ListenLive').text) >= 6)
        self.assertTrue(self.el('ListenTone').text.endswith(' Hz'))
        self.assertTrue(self.el('ListenSpeed').text.endswith(' WPM'))
        self.screenshot('listen')
        time.sleep(max(0, started + self.seconds + 1 - time.monotonic()))
        # Stop: what was heard is read whole, off the page's thread; a timer set at once fires
        # while that is still being decided, before Stop is said.
        self.js("""window.order = [];
          new MutationObserver(() => window.order.push('said')).observe(document.getElementById('ListenSaid'), {childList: true});
          document.getElementById('ListenStartStop').click();
          setTimeout(() => window.order.push('timer'), 0);""")
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStartStop').text == 'Start')
        self.assertEqual(self.js('return window.order[0]'), 'timer')
        self.assertEqual(self.js('return window.pageDecoders'), 0)
        self.assertEqual([self.value('Text1(%d)' % i) for i in range(16)], self.sent[0][1])
        # The frame came while listening, about a second after its end, in one entry with what
        # the fill did (a screen reader takes entries added together in no set order).
        said = self.js("return [...document.querySelectorAll('#ListenSaid p')].map((p) => p.textContent)")
        self.assertRegex(said[0], r'^Listening to “.*” at 44100 Hz\.$')
        self.assertRegex(said[-2], r'^Frame heard at .* put into the boxes\. Filled 16 channels\.$')
        self.assertEqual(said[-1], 'Listening stopped.')
        self.assertNotIn('Filled 16 channels.', self.heard()) # not said a second time, by the main window
        self.assertEqual(self.el('ListenStatus').text, 'Listening stopped.')
        self.assertEqual(self.focused(), 'ListenStartStop')
        self.assertEqual([e for e in self.driver.get_log('browser') if e['level'] == 'SEVERE'], [])
        # Started again, then the input lost.
        self.keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStatus').text.startswith('Listening to'))
        self.js("window.inputStream.getAudioTracks()[0].dispatchEvent(new Event('ended'))")
        WebDriverWait(self.driver, 10).until(lambda d: 'was lost' in self.el('ListenStatus').text)
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.el('Listen').is_displayed())

    def hear_the_frame_and_stop(self):
        """Lets the frame play out, stops, and checks what was put into the boxes and said."""
        started = time.monotonic()
        WebDriverWait(self.driver, 30).until(lambda d: len(self.el('ListenLive').text) >= 6)
        time.sleep(max(0, started + self.seconds + 1 - time.monotonic()))
        self.keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStartStop').text == 'Start')
        self.assertEqual([self.value('Text1(%d)' % i) for i in range(16)], self.sent[0][1])
        said = self.js("return [...document.querySelectorAll('#ListenSaid p')].map((p) => p.textContent)")
        self.assertRegex(said[-2], r'^Frame heard at .* put into the boxes\. Filled 16 channels\.$')
        self.assertEqual(said[-1], 'Listening stopped.')

    def test_where_no_worker_can_be_made_the_page_decodes_as_before(self):
        self.js(COUNT_PAGE_DECODERS + "window.Worker = function () { throw new DOMException('refused', 'SecurityError'); };")
        self.chord(Keys.ALT, 'l')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStatus').text.startswith('Listening to'))
        self.hear_the_frame_and_stop()
        self.assertEqual(self.js('return window.pageDecoders'), 1)

    def test_a_worker_that_never_starts_leaves_the_page_to_decode(self):
        # Made, and then silent: its script never runs, so it never says it is ready.
        self.js(COUNT_PAGE_DECODERS + """window.workersEnded = 0;
          window.Worker = function () {
            this.postMessage = () => {};
            this.terminate = () => { ++window.workersEnded; };
          };""")
        self.chord(Keys.ALT, 'l')
        self.assertEqual(self.el('ListenStatus').text, 'Opening the sound input\u2026')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStatus').text.startswith('Listening to'))
        self.assertEqual(self.js('return window.workersEnded'), 1)
        self.assertEqual(self.js('return window.pageDecoders'), 1)
        # The sound that came while the worker was awaited was kept for the page's decoder.
        self.hear_the_frame_and_stop()
        self.screenshot('listen-worker-never-started')


# When each character of the live text is shown, in the sound's time: a second worklet on the
# same input gives the context's frame its first sample came at (connected first, so that it is
# never later than the page's), and each change to the live text is stamped at the next frame
# drawn with the context's clock then, which the sound card keeps, so a loaded machine slows
# both alike. The characters and their ends are taken from the decoder's worker on their way.
LIVE_TIMES = r"""
window.liveShown = [];
window.liveStart = null;
window.liveFinal = false;
const addModule = AudioWorklet.prototype.addModule;
AudioWorklet.prototype.addModule = async function (url, options) {
  await addModule.call(this, 'data:text/javascript;base64,' + btoa(`registerProcessor('kavrin-tap', class extends AudioWorkletProcessor {
    process(inputs) { if (!this.at && inputs[0].length > 0) this.port.postMessage(this.at = currentFrame); return true; } });`));
  return addModule.call(this, url, options);
};
const connect = AudioNode.prototype.connect;
AudioNode.prototype.connect = function (target, ...rest) {
  if (this instanceof MediaStreamAudioSourceNode && target instanceof AudioWorkletNode) {
    const context = this.context;
    const tap = new AudioWorkletNode(context, 'kavrin-tap', { numberOfOutputs: 0 });
    tap.port.onmessage = (m) => { window.liveContext = context; window.liveStart = m.data / context.sampleRate; };
    connect.call(this, tap);
  }
  return connect.call(this, target, ...rest);
};
const soundNow = () => (window.liveStart === null ? null : window.liveContext.currentTime - window.liveStart);
const PageWorker = window.Worker;
window.Worker = class extends PageWorker {
  set onmessage(handler) {
    super.onmessage = (message) => {
      for (const e of message.data.events || []) {
        if (e.kind === 'text' && e.provisional && !window.liveFinal)
          window.liveShown.push({ text: e.text, ends: e.ends, came: soundNow(), put: null, shown: null, wall: null });
        else if (e.kind === 'text')
          window.liveFinal = true;
      }
      handler(message);
    };
  }
};
new MutationObserver((records) => {
  const live = document.getElementById('ListenLive');
  if (live === null || !records.some((r) => r.target === live || r.target.parentNode === live))
    return;
  const text = live.textContent;
  const put = soundNow();
  let upTo = -1;
  let sent = '';
  window.liveShown.forEach((e, i) => {
    sent += e.text;
    if (sent.slice(-80) === text)
      upTo = i;
  });
  const now = window.liveShown.filter((e, i) => i <= upTo && e.put === null);
  now.forEach((e) => (e.put = put));
  requestAnimationFrame(() => {
    const shown = soundNow();
    const wall = performance.now();
    now.forEach((e) => { e.shown = shown; e.wall = wall; });
  });
}).observe(document, { childList: true, characterData: true, subtree: true });
"""


class LiveDelay(FakeInput):
    """How soon each character of the live text shows after its last element, at 20 WPM on a
    recording fed to Chromium's fake sound input. At 15 dB, where the decoder itself gives each
    character in time; at 0 dB it sometimes gives one later than the goal in its own time."""
    script = NO_FILE_PICKER + KEEP_STREAM + LIVE_TIMES
    seconds = 20 # of sound listened to
    snr = 15
    settle = 5 # the seconds the decoder may take to find the tone and the speed
    goal = 0.5
    recording_words = ('rate=44100', 'wpm=20', 'snr=%g' % snr, 'seed=7', 'lead=1')

    def delays(self):
        """Listens for `seconds` of sound; gives each character's end and how long after it it
        was shown, both in seconds of sound, and the provisional events as the page took them."""
        self.chord(Keys.ALT, 'l')
        WebDriverWait(self.driver, 10).until(lambda d: self.js('return window.liveStart') is not None)
        sound = lambda: self.js('return window.liveContext.currentTime - window.liveStart')
        time.sleep(max(0, self.seconds - sound()))
        WebDriverWait(self.driver, 30).until(lambda d: sound() >= self.seconds)
        events = self.js('return window.liveShown')
        heard_until = sound()
        self.keys(Keys.ESCAPE)
        delays = []
        for event in events:
            for end in event['ends']:
                # Not shown yet: late once the goal has passed since its end.
                shown = event['shown'] if event['shown'] is not None else (heard_until if heard_until - end > self.goal else None)
                if shown is not None:
                    delays.append((end, shown - end))
        return delays, events

    def test_each_character_shows_within_half_a_second_of_its_last_element(self):
        delays, events = self.delays()
        late = [(round(end, 2), round(delay, 3)) for end, delay in delays if end >= self.settle and delay > self.goal]
        measured = sorted(delay for end, delay in delays if end >= self.settle)
        if measured:
            sys.stderr.write('live text: %d characters after %g s, delays %.3f s median, %.3f s worst\n'
                             % (len(measured), self.settle, measured[len(measured) // 2], measured[-1]))
        # A frame at 20 WPM keys a character or a blank about every 0.4 s.
        self.assertGreaterEqual(len(measured), (self.seconds - self.settle) / 1.5, events)
        ends = [end for end, _ in delays if end >= self.settle]
        self.assertLess(max(b - a for a, b in zip(ends, ends[1:])), 2, ends)
        self.assertEqual(late, [])


class LogPage(Page):
    """Saving frames and reading the Log view's CSV."""

    def save(self):
        self.js("document.getElementById('Command1').title = ''")
        self.chord(Keys.ALT, 's')
        WebDriverWait(self.driver, 10).until(lambda d: ', ' in (self.el('Command1').get_attribute('title') or ''))
        return self.el('Command1').get_attribute('title')

    def frame(self, values):
        for i, value in enumerate(values):
            self.type_into('Text1(%d)' % i, value)

    def downloaded_csv(self, button='LogDownload', keep=False):
        """The rows of the CSV the button downloads; the file stays for an import when kept."""
        self.el(button).click()
        path = os.path.join(self.downloads, 'kavrin_log.csv')
        WebDriverWait(self.driver, 10).until(lambda d: os.path.exists(path))
        with open(path, newline='', encoding='utf-8') as f:
            table = list(csv.reader(f))
        if not keep:
            os.remove(path)
        return table


class Log(LogPage):
    """Save keeps the frame in IndexedDB once; the Log view's table, plot and CSV."""

    def test_two_frames_kept_once_shown_plotted_and_exported(self):
        first = ['120', '77', '96', '150', '20', '30', '25', '26', '27', '28', '1', '2', '3', '4', '5', '6']
        self.frame(first)
        self.assertEqual(self.save(), 'Saved kavrin_telem.txt in the downloads folder, kept in the log')
        self.assertEqual(self.save(), 'Saved kavrin_telem.txt in the downloads folder, in the log already')
        self.type_into('Text1(0)', '100')  # out of range
        self.assertEqual(self.save(), 'Saved kavrin_telem.txt in the downloads folder, kept in the log')
        self.chord(Keys.ALT, 'g')
        WebDriverWait(self.driver, 10).until(lambda d: self.js('return window.kavrinLogShown') == 1)
        self.assertEqual(self.focused(), 'LogTitle')
        self.assertFalse(self.el('Form1').is_displayed())
        self.assertEqual(self.el('LogStatus').text, '2 frames in the log.')
        self.assertIn('Chromium', self.el('LogWhere').text)
        self.assertIn('Download CSV', self.el('LogWhere').text)
        rows = self.js("""return [...document.querySelectorAll('#LogTable tbody tr')].map((tr) =>
                            [...tr.children].slice(1, 3).map((c) => [c.textContent, getComputedStyle(c).backgroundColor]))""")
        self.assertEqual(rows, [[['8.7', RED], ['1.54', GREEN]], [['10.44', GREEN], ['1.54', GREEN]]])  # newest first
        self.assertEqual(self.js("return document.querySelector('#LogTable tbody td').getAttribute('aria-label')"),
                         'US 8.7 V, out of range')
        # The plot of US: the band, the line through both points, the second marked out of range.
        self.assertEqual(self.js("return document.querySelectorAll('#LogPlot polyline').length"), 1)
        self.assertEqual(self.js("return document.querySelectorAll('#LogPlot circle.out').length"), 1)
        self.assertEqual(self.js("return document.querySelectorAll('#LogPlot circle.in').length"), 1)
        self.assertEqual(self.js("return document.querySelectorAll('#LogPlot rect.band').length"), 1)
        words = self.el('LogPlotWords').text
        self.assertTrue(words.startswith('US over 2 frames from '), words)
        self.assertTrue(words.endswith(': minimum 8.7 V, maximum 10.44 V, last 8.7 V, 1 of the plotted points out of the range 10.005 to 15.225 V.'), words)
        self.screenshot('log-view')
        # CSV: kavrin-decode's columns and the log's own, parsed back.
        table = self.downloaded_csv(keep=True)
        path = os.path.join(self.downloads, 'kavrin_log.csv')
        mnemonics = [self.js("return document.querySelectorAll('#LogTable thead th')[arguments[0]].textContent", i + 1) for i in range(16)]
        self.assertEqual(table[0], ['received_utc'] + [m + suffix for m in mnemonics for suffix in ('_raw', '_value', '_in_range')]
                         + ['kept_utc', 'date_text', 'time_text', 'source'])
        self.assertEqual(len(table), 3)
        self.assertEqual(table[1][1:4], ['120', '10.44', '1'])
        self.assertEqual(table[2][1:4], ['100', '8.7', '0'])
        self.assertEqual(table[2][-4 + 3], 'typed')
        self.assertEqual(table[1][-3:-1], [self.js("return document.getElementById('Text3(0)').value"),
                                           self.js("return document.getElementById('Text3(1)').value")])
        # Imported again: every frame is there already.
        self.el('LogImportFile').send_keys(path)
        WebDriverWait(self.driver, 10).until(lambda d: 'Imported' in self.el('LogStatus').text)
        self.assertEqual(self.el('LogStatus').text,
                         'Imported 0 frames from kavrin_log.csv; 2 were in the log already. 2 frames in the log.')
        # Escape goes back to the window.
        self.keys(Keys.ESCAPE)
        self.assertTrue(self.el('Form1').is_displayed())

    def test_an_opened_file_keeps_its_source_and_reception_time(self):
        self.el('OpenFile').send_keys(os.path.join(FIXTURES, 'two-frames.txt'))
        WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
        self.keys(Keys.HOME, Keys.ENTER)
        self.save()
        self.el('MenuLog').click()
        WebDriverWait(self.driver, 10).until(lambda d: self.js('return window.kavrinLogShown') == 1)
        self.assertEqual(self.js("return document.querySelector('#LogTable tbody th').textContent"), '2026-12-22T06:40:00Z')
        row = self.downloaded_csv()[1]
        self.assertEqual(row[0], '2026-12-22T06:40:00Z')
        self.assertEqual(row[-1], 'file:1:two-frames.txt')


class LogTable(LogPage):
    """The Log view's table: paged from IndexedDB, sorted, filtered, Delete with Undo, Return."""

    def open_log(self):
        shown = self.js('return window.kavrinLogShown || 0')
        self.chord(Keys.ALT, 'g')
        WebDriverWait(self.driver, 10).until(lambda d: self.js('return window.kavrinLogShown') == shown + 1)

    def import_csv(self, frames):
        """Imports a CSV of kavrin-decode's columns: one frame a minute from midnight, US raw as given."""
        header = ['received_utc'] + [m + suffix for m in MNEMONICS for suffix in ('_raw', '_value', '_in_range')]
        path = os.path.join(self.downloads, 'pass.csv')
        with open(path, 'w', newline='', encoding='utf-8') as f:
            out = csv.writer(f)
            out.writerow(header)
            for minute, us in enumerate(frames):
                out.writerow(['2026-12-22T%02d:%02d:00Z' % (minute // 60, minute % 60), us, '', ''] + ['1', '', ''] * 15)
        self.el('LogImportFile').send_keys(path)
        WebDriverWait(self.driver, 10).until(lambda d: 'Imported' in self.el('LogStatus').text)
        os.remove(path)

    def column(self, index):
        return self.js("return [...document.querySelectorAll('#LogTable tbody tr')].map((tr) => tr.children[arguments[0]].textContent)",
                       index)

    def rows(self):
        return self.js("return document.querySelectorAll('#LogTable tbody tr').length")

    def test_pages_come_as_the_rows_come_into_view_in_any_order(self):
        self.open_log()
        self.import_csv([str(60 + (7 * i) % 180) for i in range(250)])
        self.assertEqual(self.el('LogStatus').text, 'Imported 250 frames from pass.csv; 0 were in the log already. 250 frames in the log.')
        self.assertEqual(self.rows(), 100)  # the first page, not the store
        self.assertEqual(self.el('LogTable').get_attribute('aria-rowcount'), '251')
        first = self.js("return document.querySelector('#LogTable tbody tr')")
        words = first.get_attribute('aria-label')  # what a screen reader reads for the row
        self.assertTrue(words.startswith('2026-12-22T04:09:00Z, US 15.921 V out of range, IBS '), words)
        self.assertEqual([part.split(' ')[0] for part in words.split(', ')[1:]], MNEMONICS)
        first.click()
        self.assertEqual(self.js('return document.activeElement.getAttribute("aria-selected")'), 'true')
        # What Chromium hands a screen reader: the focused, selected row of a grid, by those words.
        nodes = self.driver.execute_cdp_cmd('Accessibility.getFullAXTree', {})['nodes']
        focused = [n for n in nodes if n['role']['value'] != 'RootWebArea' and
                   any(p['name'] == 'focused' and p['value']['value'] for p in n.get('properties', []))]
        self.assertEqual([(n['role']['value'], n['name']['value']) for n in focused], [('row', words)])
        self.assertIn({'name': 'selected', 'value': {'type': 'booleanOrUndefined', 'value': True}}, focused[0]['properties'])
        self.assertEqual([n['name']['value'] for n in nodes if n.get('role', {}).get('value') == 'grid'], ['Kept frames, newest first'])
        # Scrolled to its end, the table reads the next page; the keyboard reaches the last.
        self.js("const box = document.querySelector('#LogView .tablebox'); box.scrollTop = box.scrollHeight")
        WebDriverWait(self.driver, 10).until(lambda d: self.rows() == 200)
        self.keys(Keys.END)
        WebDriverWait(self.driver, 10).until(lambda d: self.rows() == 250)
        times = self.column(0)
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertEqual(len(set(times)), 250)
        self.keys(Keys.END)  # the last row read
        self.assertEqual(self.focused(), '')  # a row, which has no id
        self.assertEqual(self.js("return document.activeElement.children[0].textContent"), '2026-12-22T00:00:00Z')
        # By US, lowest first, then highest first; every page in that order, ties by time.
        for descending in (False, True):
            self.el('LogSortUS').click()
            self.assertEqual(self.js("return document.getElementById('LogSortUS').parentElement.getAttribute('aria-sort')"),
                             'descending' if descending else 'ascending')
            WebDriverWait(self.driver, 10).until(lambda d: self.el('LogTable').get_attribute('aria-busy') == 'false')
            self.js("document.querySelector('#LogTable tbody tr').focus()")
            self.assertEqual(self.rows(), 100)
            for loaded in (200, 250):
                self.keys(Keys.END)
                WebDriverWait(self.driver, 10).until(lambda d: self.rows() == loaded)
            values = [float(v) for v in self.column(1)]
            self.assertEqual(values, sorted(values, reverse=descending))
            self.assertEqual(len(set(self.column(0))), 250)
        self.assertIsNone(self.js("return document.getElementById('LogSortTime').parentElement.getAttribute('aria-sort')"))
        self.screenshot('log-sorted')

    def channel_order(self):
        """The raw texts of the fixture obslog_test holds the desktop to (a line per key, lowest
        first, texts of one key apart by tabs), last line first so that ties go by the later id,
        and the times of their frames in the desktop's order."""
        with open(os.path.join(FIXTURES, 'channel_order.txt'), encoding='utf-8', newline='') as f:
            groups = [line.rstrip('\n').split('\t') for line in f]
        texts = [text for group in reversed(groups) for text in reversed(group)]
        line_of = {}
        for minute, text in enumerate(texts):
            line_of['2026-12-22T%02d:%02d:00Z' % (minute // 60, minute % 60)] = next(
                n for n, group in enumerate(groups) if text in group)
        return texts, sorted(line_of, key=lambda time: (line_of[time], time))

    def sorted_by_us(self, expected):
        for descending in (False, True):
            self.el('LogSortUS').click()
            WebDriverWait(self.driver, 10).until(
                lambda d: self.js("return document.getElementById('LogSortUS').parentElement.getAttribute('aria-sort')") ==
                ('descending' if descending else 'ascending') and self.el('LogTable').get_attribute('aria-busy') == 'false')
            self.assertEqual(self.column(0), expected[::-1] if descending else expected)

    def test_a_channel_sorts_as_the_desktop_log_sorts_it(self):
        texts, expected = self.channel_order()
        self.open_log()
        self.import_csv(texts)
        self.sorted_by_us(expected)

    def test_frames_kept_by_the_second_version_sort_as_the_desktop_log_sorts_them(self):
        texts, expected = self.channel_order()
        # The store as the second version left it: a text that is not 1 to 15 digits keyed as
        # itself, after every number, and no value as -Infinity.
        problem = self.driver.execute_async_script("""
            const [texts, done] = arguments;
            const request = indexedDB.open('kavrin-telemetry-log', 2);
            request.onupgradeneeded = () => {
              const store = request.result.createObjectStore('observations', { keyPath: 'id', autoIncrement: true });
              store.createIndex('sameFrame', 'key', { unique: true });
              store.createIndex('time', 'order.t');
              store.createIndex('kindTime', ['sourceKind', 'order.t']);
              for (let i = 0; i < 16; ++i)
                store.createIndex('c' + i, 'order.c' + i);
              texts.forEach((text, minute) => {
                const t = Date.UTC(2026, 11, 22, 0, minute);
                const raw = [text].concat(Array(15).fill('1'));
                const order = { t };
                raw.forEach((r, i) => (order['c' + i] = r === '' ? -Infinity : /^[0-9]{1,15}$/.test(r) ? Number(r) : r));
                store.add({ receivedUtc: t, keptUtc: t, dateText: '', timeText: '', raw, sourceKind: 2, sourceName: 'pass.csv',
                            sourcePosition: minute + 2, key: 'old ' + minute, order });
              });
            };
            request.onsuccess = () => { request.result.close(); done(); };
            request.onerror = () => done(String(request.error));
            """, texts)
        self.assertIsNone(problem)
        self.open_log()
        self.assertEqual(self.el('LogTable').get_attribute('aria-rowcount'), str(len(texts) + 1))
        self.sorted_by_us(expected)

    def test_time_and_source_filters_and_the_csv_of_what_they_show(self):
        self.frame(['120', '77', '96', '150', '20', '30', '25', '26', '27', '28', '1', '2', '3', '4', '5', '6'])
        self.save()
        self.open_log()
        self.import_csv(['100', '101', '102', '103'])
        self.assertEqual(self.el('LogStatus').text.split('. ')[-1], '5 frames in the log.')
        Select(self.el('LogSource')).select_by_visible_text('Typed')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('LogStatus').text == '1 of 5 frames in the log match the filter.')
        self.assertEqual(self.column(1), ['10.44'])
        Select(self.el('LogSource')).select_by_visible_text('File')
        for box, value in (('LogFrom', '2026-12-22T00:01'), ('LogTo', '2026-12-22T00:02:00')):
            self.js("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change', {bubbles: true}))",
                    self.el(box), value)
        WebDriverWait(self.driver, 10).until(lambda d: self.el('LogStatus').text == '2 of 5 frames in the log match the filter.')
        self.assertEqual(self.column(0), ['2026-12-22T00:02:00Z', '2026-12-22T00:01:00Z'])
        self.assertTrue(self.el('LogPlotWords').text.startswith('US over 2 frames from 2026-12-22T00:01:00Z to 2026-12-22T00:02:00Z'))
        self.screenshot('log-filtered')
        table = self.downloaded_csv('LogDownloadShown')
        self.assertEqual([row[0] for row in table], ['received_utc', '2026-12-22T00:01:00Z', '2026-12-22T00:02:00Z'])
        self.assertEqual(table[1][-1], 'file:3:pass.csv')
        self.assertEqual(len(self.downloaded_csv()), 6)  # the whole log

    def test_delete_asks_and_is_undone_until_the_view_closes(self):
        for us in ('120', '121', '122'):
            self.el('Text1(1)').click()  # the focus moving in empties US
            self.type_into('Text1(0)', us)
            self.save()
        self.open_log()
        self.assertEqual(self.column(1), ['10.614', '10.527', '10.44'])
        self.assertFalse(self.el('LogUndo').is_enabled())
        self.js("document.querySelector('#LogTable tbody tr').click()")
        self.chord(Keys.SHIFT, Keys.ARROW_DOWN)
        self.keys(Keys.DELETE)
        self.assertTrue(self.el('LogQuestion').is_displayed())
        self.assertEqual(self.el('LogQuestionText').text,
                         'Delete the 2 selected frames from the log? Ctrl+Z or Undo delete puts them back while the log is open.')
        self.assertEqual(self.focused(), 'LogQuestionNo')
        self.screenshot('log-delete-question')
        self.keys(Keys.ESCAPE)  # No: nothing goes, and the view stays
        self.assertFalse(self.el('LogQuestion').is_displayed())
        self.assertTrue(self.el('LogView').is_displayed())
        self.assertEqual(self.column(1), ['10.614', '10.527', '10.44'])
        self.keys(Keys.DELETE)
        self.keys(Keys.TAB)
        self.assertEqual(self.focused(), 'LogQuestionYes')
        self.keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: self.el('LogStatus').text == '2 frames deleted')
        self.assertEqual(self.column(1), ['10.44'])
        self.assertIn('2 frames deleted', self.heard())
        self.chord(Keys.CONTROL, 'z')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('LogStatus').text == 'Deleted frames put back')
        self.assertEqual(self.column(1), ['10.614', '10.527', '10.44'])
        self.assertIn('Deleted frames put back', self.heard())
        # Deleted again, then closed: Undo is gone, and the frame stays deleted.
        self.keys(Keys.ARROW_DOWN, Keys.DELETE)
        self.el('LogQuestionYes').click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el('LogStatus').text == '1 frame deleted')
        self.assertEqual(self.column(1), ['10.614', '10.44'])
        self.assertTrue(self.el('LogUndo').is_enabled())
        self.keys(Keys.ESCAPE)
        self.open_log()
        self.assertFalse(self.el('LogUndo').is_enabled())
        self.js("document.querySelector('#LogTable tbody tr').focus()")
        self.chord(Keys.CONTROL, 'z')
        self.assertEqual(self.column(1), ['10.614', '10.44'])
        self.assertEqual(self.el('LogStatus').text, '2 frames in the log.')

    def test_csv_out_into_an_empty_log_and_out_again_gives_the_same_bytes(self):
        self.el('OpenFile').send_keys(os.path.join(FIXTURES, 'two-frames.txt'))
        WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
        self.keys(Keys.HOME, Keys.ENTER)
        self.save()
        self.frame(['120', '1?0', '96'])
        self.save()
        self.open_log()
        self.downloaded_csv(keep=True)
        path = os.path.join(self.downloads, 'kavrin_log.csv')
        with open(path, 'rb') as f:
            first = f.read()
        os.rename(path, path + '.first')
        self.js("document.querySelector('#LogTable tbody tr').focus()")
        self.chord(Keys.CONTROL, 'a')
        self.keys(Keys.DELETE)
        self.el('LogQuestionYes').click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el('LogStatus').text == '2 frames deleted')
        self.assertEqual(self.rows(), 0)
        self.el('LogImportFile').send_keys(path + '.first')
        WebDriverWait(self.driver, 10).until(lambda d: 'Imported' in self.el('LogStatus').text)
        self.assertTrue(self.el('LogStatus').text.startswith('Imported 2 frames'), self.el('LogStatus').text)
        self.downloaded_csv(keep=True)
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), first)

    def test_return_puts_the_frame_in_the_main_window_as_one_undo_step(self):
        self.frame(['120', '77', '96', '150', '20', '30', '25', '26', '27', '28', '1', '2', '3', '4', '5', '6'])
        self.js("document.getElementById('Text3(0)').value = '01.02.2026'")
        self.save()
        for i in range(16):
            self.type_into('Text1(%d)' % i, '100')
        self.js("document.getElementById('Text3(0)').value = '02.02.2026'")
        self.save()
        self.open_log()
        self.js("document.querySelector('#LogTable tbody tr').focus()")
        self.keys(Keys.ARROW_DOWN, Keys.ENTER)
        self.assertTrue(self.el('Form1').is_displayed())
        self.assertFalse(self.el('LogView').is_displayed())
        self.assertEqual([self.value('Text1(%d)' % i) for i in (0, 1, 15)], ['120', '77', '6'])
        self.assertEqual(self.value('Text2(0)'), '10.44')
        self.assertEqual(self.value('Text3(0)'), '01.02.2026')
        self.assertEqual(self.focused(), 'Text1(0)')
        self.screenshot('log-chosen')
        # One Ctrl+Z takes the whole frame back.
        self.chord(Keys.CONTROL, 'z')
        self.assertEqual([self.value('Text1(%d)' % i) for i in (0, 1, 15)], ['100', '100', '100'])
        self.assertEqual(self.value('Text3(0)'), '02.02.2026')
        # Chosen again and saved, it is the frame kept before, with its source and texts.
        self.open_log()
        self.js("document.querySelector('#LogTable tbody tr').focus()")
        self.keys(Keys.ARROW_DOWN, Keys.ENTER)
        self.assertEqual(self.save(), 'Saved kavrin_telem.txt in the downloads folder, in the log already')


class Resized(Page):
    def test_a_narrowed_window_takes_the_column_and_keeps_the_focus_and_values(self):
        self.keys('120')
        self.assertFalse(self.js("return document.getElementById('Form1').classList.contains('column')"))
        for width, column in ((600, True), (900, False)):
            with self.subTest(width=width):
                self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                            {'width': width, 'height': 700, 'deviceScaleFactor': 1, 'mobile': False})
                WebDriverWait(self.driver, 5).until(lambda d: d.execute_script(
                    "return document.getElementById('Form1').classList.contains('column')") == column)
                self.assertEqual(self.focused(), 'Text1(0)')
                self.assertEqual(self.value('Text1(0)'), '120')
                self.assertEqual(self.value('Text2(0)'), '10.44')
        self.assertEqual(self.el('Text1(8)').get_attribute('style'), '--x: 48px; --y: 56px; --w: 33px; --h: 19px;')
        self.keys(Keys.TAB)
        self.assertEqual(self.focused(), 'Text1(1)')


class LowWindow(Page):
    """A window too low to show US at the start: the page scrolls to it as US's focus does."""
    def arguments(self):
        return ('--window-size=900,200',)

    def test_us_is_in_view_focused_and_the_window_drawn_whole(self):
        self.assertEqual(self.focused(), 'Text1(0)')
        self.assertEqual(self.js("return document.getElementById('Form1').className"), '')
        top, bottom, height, scrolled = self.js("""const r = document.getElementById('Text1(0)').getBoundingClientRect();
                                                   return [r.top, r.bottom, document.documentElement.clientHeight, scrollY]""")
        self.assertGreater(scrolled, 0)
        self.assertGreaterEqual(top, 0)
        self.assertLessEqual(bottom, height)
        self.assertEqual(self.js("""return [...document.querySelectorAll('#Form1 *')]
                                    .filter((e) => e.getClientRects().length === 0).map((e) => e.id || e.tagName)"""), [])
        self.keys('120')
        self.assertEqual(self.value('Text2(0)'), '10.44')


class German(Page):
    locale = 'de-DE'

    def test_decimal_comma_and_the_mixed_report(self):
        date = self.value('Text3(0)')
        self.assertRegex(date, r'^\d{2}\.\d{2}\.\d{4}$')
        self.assertRegex(self.value('Text3(1)'), r'^\d{2}:\d{2}:\d{2}$')
        self.retype(('Text3(0)', '21.12.2026'), ('Text3(1)', '23:03:38'))
        raws = ['120', '1234', '   ', '5', '15', '0', '25', '30', '', '18', '1', '2', '3', '4', '5', '255']
        for i, raw in enumerate(raws):
            if raw:
                self.type_into('Text1(%d)' % i, raw)
        self.assertEqual(self.value('Text2(0)'), '10,44')
        self.el('Text1(3)').click()  # emptied, keeps its decoded 50
        self.el('Command1').click()
        saved = self.saved_file()
        self.assertEqual(saved, self.fixture('report_mixed.txt'))
        self.assertIn(b'25 \xb0C\r\n', saved)


class FileSystemAccess(Page):
    script = FAKE_FILE_PICKER + HEARD

    def test_first_save_asks_where_and_later_ones_replace_that_file(self):
        self.retype(('Text3(0)', '12/21/2026'), ('Text3(1)', '11:03:38 PM'))
        self.el('Command1').click()
        self.el('Command1').click()
        WebDriverWait(self.driver, 10).until(lambda d: d.execute_script('return window.writtenFiles.length') == 2)
        self.assertEqual(self.js('return window.pickerCalls'), 1)
        self.assertEqual(self.js('return window.suggestedName'), 'kavrin_telem.txt')
        expected = list(self.fixture('report_at_start.txt'))
        self.assertEqual(self.js('return window.writtenFiles'), [expected, expected])
        self.assertEqual(os.listdir(self.downloads), [])


class ScreenReader(Page):
    def test_a_repeated_reading_and_a_second_save_are_spoken_again(self):
        self.type_into('Text1(1)', '50')
        self.el('Text1(2)').click()
        self.type_into('Text1(1)', '50')
        self.el('Command1').click()
        self.el('Command1').click()
        WebDriverWait(self.driver, 10).until(lambda d: len(self.heard()) >= 6)
        saved = 'Saved kavrin_telem.txt in the downloads folder'
        self.assertEqual(self.heard(), ['0.1 mA, out of range', '1 mA, in range'] * 2 + [saved, saved])

    def test_about_box_is_described_by_its_lines_and_escape_from_anywhere_gives_the_focus_back(self):
        self.keys('120')
        self.chord(Keys.ALT, 'i')
        self.assertTrue(self.js("return document.getElementById('Form2').contains(document.activeElement)"))
        # What Chromium hands a screen reader for the box the focus is in.
        nodes = self.driver.execute_cdp_cmd('Accessibility.getFullAXTree', {})['nodes']
        dialog = [n for n in nodes if n.get('role', {}).get('value') == 'dialog']
        self.assertEqual(len(dialog), 1)
        self.assertEqual(dialog[0]['name']['value'], 'Info')
        self.assertIn('Version 1.1', dialog[0]['description']['value'])
        self.assertIn('Simple Kavrin Telemetry Decoder', dialog[0]['description']['value'])
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.el('Form2').is_displayed())
        self.assertEqual(self.focused(), 'Text1(0)')
        self.assertEqual(self.value('Text1(0)'), '120')  # given back, not emptied
        # With the focus back in the main window, Escape still closes it and leaves the focus be.
        self.chord(Keys.ALT, 'i')
        self.type_into('Text1(3)', '5')
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.el('Form2').is_displayed())
        self.assertEqual(self.focused(), 'Text1(3)')

    def test_shortcuts_by_letter_then_by_the_keys_place(self):
        def alt_key(key, code):
            self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', {'type': 'rawKeyDown', 'modifiers': 1, 'key': key,
                                                                   'code': code})
            self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', {'type': 'keyUp', 'modifiers': 1, 'key': key,
                                                                   'code': code})
        cases = [('Dead', 'KeyI', True),  # Option+I on a Mac
                 ('i', 'KeyC', True),  # Dvorak: the key labelled I
                 ('c', 'KeyI', False),  # Dvorak: the key in I's place gives C
                 ('\u0448', 'KeyI', True)]  # Russian: the key in I's place
        for key, code, opens in cases:
            with self.subTest(key=key, code=code):
                self.el('Text1(0)').click()
                self.js("document.getElementById('Form2') && document.getElementById('Form2').classList.add('hidden')")
                alt_key(key, code)
                self.assertEqual(self.js("const f = document.getElementById('Form2'); return !!f && f.offsetWidth > 0"), opens)
        alt_key('\u00df', 'KeyS')  # Option+S on a Mac saves
        self.assertEqual(self.saved_file(), self.saved_file())
        alt_key('\u2248', 'KeyX')  # Option+X on a Mac ends
        self.assertTrue(self.el('Ended').is_displayed())


class KeptFrame(Page):
    def test_back_to_the_frame_after_exit_and_after_a_reload(self):
        self.keys('150')
        self.type_into('Text1(15)', '300')
        self.el('Text1(15)').click()  # emptied, keeps its decoded 300
        self.retype(('Text3(0)', '12/21/2026'))
        before = self.js("return [...document.querySelectorAll('#Form1 input')].map((b) => [b.id, b.value, b.style.background, b.title])")
        self.el('CommandExit').click()
        self.assertTrue(self.el('Ended').is_displayed())
        self.assertEqual(self.focused(), 'BackToFrame')
        self.el('BackToFrame').click()
        self.assertEqual(self.js("return [...document.querySelectorAll('#Form1 input')].map((b) => [b.id, b.value, b.style.background, b.title])"),
                         before)
        self.assertEqual(self.focused(), 'CommandExit')
        self.driver.refresh()
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script('return window.kavrinReady !== undefined'))
        self.assertEqual(self.js("return [...document.querySelectorAll('#Form1 input')].map((b) => [b.id, b.value, b.style.background, b.title])"),
                         before)
        self.assertEqual(self.focused(), 'Text1(0)')
        self.assertEqual(self.value('Text1(0)'), '150')  # the focus in US empties nothing kept
        # Ended, then reloaded: still ended, with the way back.
        self.el('CommandExit').click()
        self.driver.refresh()
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script('return window.kavrinReady !== undefined'))
        self.assertTrue(self.el('Ended').is_displayed())
        self.el('BackToFrame').click()
        self.assertEqual(self.value('Text2(15)'), '300')


def touch_screen(driver, width, height=844):
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': width, 'height': height, 'deviceScaleFactor': 3, 'mobile': True})
    driver.execute_cdp_cmd('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 5})


class Phone(Page):
    def prepare(self):
        touch_screen(self.driver, 390)

    def settled(self, element):
        """Waits until the element stays put for a few frames: a finger waits for a scroll too."""
        last = None
        for _ in range(50):
            now = self.driver.execute_async_script(
                'const done = arguments[1]; requestAnimationFrame(() => requestAnimationFrame(() => '
                'done(arguments[0].getBoundingClientRect().top)))', element)
            if now == last:
                return
            last = now
            time.sleep(0.05)

    def tap(self, name):
        element = self.el(name)
        box = element.tag_name == 'input'
        self.js("arguments[0].scrollIntoView({block: 'center'})", element)
        self.settled(element)
        x, y = self.js('const r = arguments[0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]',
                       element)
        # A finger types only once its tap is over: the browser ends a tap with a click.
        self.js(self.EVENTS)
        self.js("const e = arguments[0]; e.tapEnded = false;"
                "e.addEventListener('click', () => { e.tapEnded = true; }, {once: true})", element)
        self.driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': [{'x': x, 'y': y}]})
        self.driver.execute_cdp_cmd('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})
        if box:
            WebDriverWait(self.driver, 5).until(
                lambda d: self.focused() == name and self.js('return arguments[0].tapEnded', element))
            self.settled(element)

    # What the page heard since the last tap, said when typed digits never reach a box.
    EVENTS = """if (window.kavrinEvents !== undefined) { kavrinEvents.length = 0; return; }
        window.kavrinEvents = [];
        for (const type of ['touchstart', 'touchend', 'pointerdown', 'click', 'focus', 'blur', 'keydown', 'beforeinput', 'input'])
          window.addEventListener(type, (e) => kavrinEvents.push([type, e.target.id || e.target.nodeName || 'window', e.key || e.data || '',
                                                                  document.activeElement.id]), true);"""

    def type_after_tap(self, name, text):
        """Types into the box a tap focused as a phone's digit keyboard does: its digits come
        as committed text, not as key presses. In a busy headless Chromium under emulated
        touch a whole input now and then never arrives: it is tapped and sent again, at most
        twice more, and said with what the page heard."""
        for attempt in range(3):
            if attempt:
                print('%s: %r sent after a tap did not arrive (value %r, focus %s; heard %s); tapped and sent again' %
                      (name, text, self.value(name), self.focused(), self.js('return window.kavrinEvents')), file=sys.stderr)
                self.assertEqual(self.value(name), '')
                self.tap(name)
            self.driver.execute_cdp_cmd('Input.insertText', {'text': text})
            try:
                WebDriverWait(self.driver, 5).until(lambda d: self.value(name) == text)
                return
            except TimeoutException:
                pass
        self.fail('%r sent three times after a tap never reached %s' % (text, name))

    def test_one_column_in_reading_order_which_tab_follows(self):
        self.screenshot('phone-390')
        self.assertTrue(self.js("return document.getElementById('Form1').classList.contains('column')"))
        self.assertEqual(self.focused(), 'Text1(0)')
        order = self.js("""return [...document.querySelectorAll('#Form1 [id]')].filter((e) => e.offsetWidth > 0)
                           .map((e) => e.id).filter((id) => !id.startsWith('Row') && id !== 'ClientArea' && id !== 'Frame1')""")
        rows = []
        for i in range(16):
            unit = ['Label3(%d)' % i] if i < 10 else []
            rows += ['Label1(%d)' % i, 'Text1(%d)' % i, 'Text2(%d)' % i] + unit + ['Label2(%d)' % i]
        expected = ['Label6', 'Label4(0)', 'Text3(0)', 'Label4(1)', 'Text3(1)'] + rows + ['Command1', 'MenuOpen', 'MenuListen', 'MenuLog',
                                                                                         'MenuInfo', 'CommandExit', 'Image1']
        self.assertEqual(order, expected)
        tops = self.js("return [...Array(16).keys()].map((i) => document.getElementById('Text1(' + i + ')').getBoundingClientRect().top)")
        self.assertEqual(tops, sorted(tops))
        self.assertEqual(len(set(tops)), 16)
        self.el('Text3(0)').click()
        order = [self.focused()]
        for _ in range(23):
            self.keys(Keys.TAB)
            order.append(self.focused())
        self.assertEqual(order, ['Text3(0)', 'Text3(1)'] + ['Text1(%d)' % i for i in range(16)] +
                         ['Command1', 'MenuOpen', 'MenuListen', 'MenuLog', 'MenuInfo', 'CommandExit'])
        small = self.js("""return [...document.querySelectorAll('#Form1 *')].filter((e) => e.offsetWidth > 0 &&
                               [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) ||
                               e.tagName === 'INPUT' && e.offsetWidth > 0)
                           .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 16).map((e) => e.id || e.parentElement.id)""")
        self.assertEqual(small, [])
        targets = self.js("""return [...document.querySelectorAll('#Form1 input:not([readonly]), #Form1 button')]
                             .map((e) => [e.id, e.getBoundingClientRect()]).filter(([id, r]) => r.width < 44 || r.height < 44)
                             .map(([id]) => id)""")
        self.assertEqual(targets, [])

    def test_no_sideways_scroll_at_320_px(self):
        for width in (390, 320):
            with self.subTest(width=width):
                touch_screen(self.driver, width)
                self.js('sessionStorage.clear()')
                self.open()
                self.type_into('Text1(0)', '120')
                self.assertEqual(self.js('return document.documentElement.scrollWidth'), width)
                self.assertEqual(self.js('return document.documentElement.clientWidth'), width)
        self.screenshot('phone-320')

    def test_the_log_and_the_chooser_fit_a_phone(self):
        touch_screen(self.driver, 320)
        self.open()
        self.el('OpenFile').send_keys(os.path.join(FIXTURES, 'two-frames.txt'))
        WebDriverWait(self.driver, 10).until(lambda d: self.el('Chooser').is_displayed())
        self.screenshot('phone-chooser')
        self.assertLessEqual(self.js("return document.getElementById('Chooser').getBoundingClientRect().right"), 320)
        self.keys(Keys.ENTER)
        self.tap('Command1')
        WebDriverWait(self.driver, 10).until(lambda d: ', kept' in (self.el('Command1').get_attribute('title') or ''))
        self.tap('MenuLog')
        WebDriverWait(self.driver, 10).until(lambda d: self.js('return window.kavrinLogShown') == 1)
        self.screenshot('phone-log')
        self.js("document.getElementById('LogFrom').scrollIntoView()")
        self.screenshot('phone-log-table')
        self.assertEqual(self.js('return document.documentElement.scrollWidth'), 320)
        small = self.js("""return [...document.querySelectorAll('#LogView *')].filter((e) => e.offsetWidth > 0 &&
                               [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) &&
                               !(e instanceof SVGElement))
                           .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 16).map((e) => e.id || e.tagName)""")
        self.assertEqual(small, [])
        targets = self.js("""return [...document.querySelectorAll('#LogView button, #LogView select')]
                             .filter((e) => e.offsetWidth > 0 && (e.offsetWidth < 44 || e.offsetHeight < 44)).map((e) => e.id)""")
        self.assertEqual(targets, [])

    def test_listen_fits_a_phone_in_text_and_targets(self):
        touch_screen(self.driver, 320)
        self.open()
        self.js('''navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('No input', 'NotFoundError'))''')
        self.tap('MenuListen')
        WebDriverWait(self.driver, 10).until(lambda d: self.el('ListenStatus').text == 'No sound input was found; listening stopped.')
        self.assertEqual(self.focused(), 'ListenStartStop')
        self.screenshot('phone-listen')
        self.assertEqual(self.js('return document.documentElement.scrollWidth'), 320)
        small = self.js("""return [...document.querySelectorAll('#Listen *')].filter((e) => e.offsetWidth > 0 &&
                               [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
                           .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 16).map((e) => e.id || e.tagName)""")
        self.assertEqual(small, [])
        targets = self.js("""return [...document.querySelectorAll('#Listen button')]
                             .filter((e) => e.offsetWidth < 44 || e.offsetHeight < 44).map((e) => e.id)""")
        self.assertEqual(targets, [])

    def test_every_raw_box_tapped_and_typed_with_the_digit_keyboard(self):
        frame = ['120', '77', '96', '12', '8', '7', '23', '21', '19', '18', '5', '3', '1', '1', '0', '300']
        for i in range(16):
            with self.subTest(channel=i):
                box = self.el('Text1(%d)' % i)
                self.assertEqual(box.get_attribute('inputmode'), 'numeric')
                self.assertEqual(box.get_attribute('enterkeyhint'), 'next')
                self.tap('Text1(%d)' % i)
                self.assertEqual(self.focused(), 'Text1(%d)' % i)
                self.type_after_tap('Text1(%d)' % i, frame[i])
                self.assertNotEqual(self.background('Text2(%d)' % i), GREY)  # decoded
        self.js('window.scrollTo(0, 0)')
        self.screenshot('phone-typed')
        # Enter moves on, the last raw box to Save.
        self.tap('Text1(14)')
        self.type_after_tap('Text1(14)', '1')
        self.keys(Keys.ENTER)
        self.assertEqual(self.focused(), 'Text1(15)')
        self.assertEqual(self.value('Text1(15)'), '')
        self.type_after_tap('Text1(15)', '7')
        self.keys(Keys.ENTER)
        self.assertEqual(self.focused(), 'Command1')

    def test_undo_after_a_tap_brings_the_value_back(self):
        self.keys('150')
        self.tap('Text1(1)')
        self.tap('Text1(0)')
        self.assertEqual(self.value('Text1(0)'), '')
        self.assertTrue(self.el('Undo').is_displayed())
        self.assertEqual(self.el('Undo').get_attribute('aria-label'), 'Undo: 150 back in US')
        self.assertEqual(self.spoken(), 'US emptied; Undo brings back 150')
        self.screenshot('phone-undo')
        size = self.js("const r = document.getElementById('Undo').getBoundingClientRect(); return [r.width, r.height]")
        self.assertGreaterEqual(min(size), 44)
        self.tap('Undo')
        self.assertEqual(self.value('Text1(0)'), '150')
        self.assertEqual(self.value('Text2(0)'), '13.05')
        self.assertEqual(self.focused(), 'Text1(0)')
        self.assertEqual(self.js("return document.getElementById('Undo')"), None)
        # Shown until the next keystroke; a keyboard's focus move offers none.
        self.tap('Text1(1)')
        self.tap('Text1(0)')
        self.keys('1')
        self.assertEqual(self.js("return document.getElementById('Undo')"), None)
        self.keys(Keys.TAB)
        self.assertEqual(self.js("return document.getElementById('Undo')"), None)

    def test_back_to_the_frame_on_a_phone(self):
        self.keys('120')
        self.tap('CommandExit')
        self.assertTrue(self.el('Ended').is_displayed())
        self.tap('BackToFrame')
        self.assertEqual(self.value('Text1(0)'), '120')
        self.assertEqual(self.value('Text2(0)'), '10.44')
        self.assertEqual(self.background('Text2(0)'), GREEN)


class LargeText(Page):
    """A minimum font size of 22 px, as many people with low vision set it."""
    prefs = {'webkit.webprefs.minimum_font_size': 22}

    def prepare(self):
        self.driver.get('about:blank')  # the setting holds from the second page on

    def test_the_log_view_cuts_nothing(self):
        self.keys('120')
        self.chord(Keys.ALT, 's')
        WebDriverWait(self.driver, 10).until(lambda d: ', kept' in (self.el('Command1').get_attribute('title') or ''))
        self.chord(Keys.ALT, 'g')
        WebDriverWait(self.driver, 10).until(lambda d: self.js('return window.kavrinLogShown') == 1)
        self.screenshot('large-text-log')
        cut = self.js("""return [...document.querySelectorAll('#LogView button, #LogView select, #LogView p, #LogView td, #LogView th')]
                         .filter((e) => e.offsetWidth > 0 && (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1))
                         .map((e) => e.id || e.tagName)""")
        self.assertEqual(cut, [])
        self.assertEqual(self.js('return document.documentElement.scrollWidth'),
                         self.js('return document.documentElement.clientWidth'))

    def test_the_column_layout_cuts_and_squeezes_nothing(self):
        self.assertTrue(self.js("return document.getElementById('Form1').classList.contains('column')"))
        self.keys('120')
        self.type_into('Text1(15)', '300')
        self.type_into('Text1(3)', '251')
        self.screenshot('large-text')
        self.assertGreaterEqual(self.js("return parseFloat(getComputedStyle(document.getElementById('Text2(0)')).fontSize)"), 22)
        cut = self.js("""return [...document.querySelectorAll('#Form1 input, #Form1 .label, #Form1 .caption, #Form1 button')]
                         .filter((e) => e.offsetWidth > 0 && e.scrollWidth > e.clientWidth).map((e) => e.id || e.className)""")
        self.assertEqual(cut, [])
        squeezed = self.js("""return [...document.querySelectorAll('#Form1 .label > span, #Form1 button > span')]
                              .filter((s) => s.offsetWidth > 0 && s.getBoundingClientRect().width < 0.9 * s.offsetWidth)
                              .map((s) => s.parentElement.id)""")
        self.assertEqual(squeezed, [])
        self.assertEqual(self.js('return document.documentElement.scrollWidth'),
                         self.js('return document.documentElement.clientWidth'))
        # The about box flows with it.
        self.chord(Keys.ALT, 'i')
        self.screenshot('large-text-about')
        cut = self.js("""return [...document.querySelectorAll('#Form2 .label')]
                         .filter((e) => e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight + 1).map((e) => e.id)""")
        self.assertEqual(cut, [])
        self.assertLessEqual(self.js("return document.getElementById('Form2').getBoundingClientRect().right"),
                             self.js('return document.documentElement.clientWidth'))


if __name__ == '__main__':
    PAGE, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
