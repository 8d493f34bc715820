#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web page's main path in headless Firefox, driven over WebDriver BiDi (Firefox speaks it
itself; no geckodriver): real key actions, the decoded values and colours read back, two
Saves compared byte for byte with the desktop's report, the frame kept once in the log and
shown there, and a pasted frame.

Usage: web_firefox_test.py PAGE FIXTURES_DIR
"""

import asyncio
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import websockets

import sound_formats
from sound_formats import make_recording

PAGE = FIXTURES = None
FIREFOX = os.environ.get('KAVRIN_FIREFOX') or shutil.which('firefox-esr') or shutil.which('firefox')

# Downloads land in the profile's own folder without a question; nothing reaches the network.
PREFERENCES = {
    'browser.download.folderList': 2,
    'browser.download.useDownloadDir': True,
    'browser.download.always_ask_before_handling_new_types': False,
    'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
    'browser.shell.checkDefaultBrowser': False,
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.reportingpolicy.firstRun': False,
    'app.update.disabledForTesting': True,
    'network.captive-portal-service.enabled': False,
    'network.connectivity-service.enabled': False,
    'intl.locale.requested': 'en-US',
    'intl.regional_prefs.use_os_locales': False,
    # Listen on Firefox's own fake input (a steady tone), asked for without a prompt.
    'media.navigator.streams.fake': True,
    'media.navigator.permission.disabled': True,
}


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Bidi:
    def __init__(self, socket_):
        self.socket = socket_
        self.next_id = 0

    async def call(self, method, **params):
        self.next_id += 1
        await self.socket.send(json.dumps({'id': self.next_id, 'method': method, 'params': params}))
        while True:
            message = json.loads(await self.socket.recv())
            if message.get('id') == self.next_id:
                if message.get('type') == 'error':
                    raise RuntimeError('%s: %s' % (method, message.get('message')))
                return message['result']


def sound_server(folder):
    """A PulseAudio of the test's own in `folder`, whose default source hears what is played
    to its sink "beacon"; gives the process and the environment that reaches it."""
    runtime = os.path.join(folder, 'pulse')
    os.makedirs(os.path.join(runtime, 'home'), mode=0o700)
    # Its own runtime folder and home: nothing of a user's sound server is read or changed.
    process = subprocess.Popen(['pulseaudio', '--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no',
                                '--disallow-exit', '-L', 'module-native-protocol-unix', '-L', 'module-always-sink'],
                               env=dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=os.path.join(runtime, 'home')),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    environment = dict(os.environ, PULSE_SERVER='unix:' + os.path.join(runtime, 'pulse', 'native'),
                       PULSE_COOKIE=os.path.join(runtime, 'home', '.config', 'pulse', 'cookie'))
    deadline = time.monotonic() + 20
    while subprocess.run(['pactl', 'info'], env=environment, capture_output=True).returncode != 0:
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            process.wait()
            raise RuntimeError('PulseAudio did not start')
        time.sleep(0.1)
    for command in (['load-module', 'module-null-sink', 'sink_name=beacon'],
                    ['load-module', 'module-remap-source', 'master=beacon.monitor', 'source_name=beaconin'],
                    ['set-default-source', 'beaconin']):
        subprocess.run(['pactl'] + command, env=environment, check=True, capture_output=True)
    return process, environment


class Browser(unittest.TestCase):
    """A headless Firefox of the test's own, with a profile of its own."""
    preferences = PREFERENCES

    def environment(self):
        return None

    def setUp(self):
        if FIREFOX is None:
            self.skipTest('no Firefox installed')
        self.work = tempfile.mkdtemp(prefix='kavrin-firefox-work-')
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.profile = tempfile.mkdtemp(prefix='kavrin-firefox-')
        self.downloads = os.path.join(self.profile, 'downloads')
        os.mkdir(self.downloads)
        preferences = dict(self.preferences, **{'browser.download.dir': self.downloads})
        with open(os.path.join(self.profile, 'user.js'), 'w') as f:
            for name, value in preferences.items():
                f.write('user_pref(%s, %s);\n' % (json.dumps(name), json.dumps(value)))
        self.port = free_port()
        self.process = subprocess.Popen([FIREFOX, '--headless', '--no-remote', '--profile', self.profile,
                                         '--remote-debugging-port=%d' % self.port, 'about:blank'],
                                        env=self.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    async def connect(self):
        deadline = time.monotonic() + 30
        while True:
            try:
                return await websockets.connect('ws://127.0.0.1:%d/session' % self.port, max_size=None)
            except (OSError, websockets.exceptions.InvalidHandshake):
                if time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.2)

    def drive(self, body):
        """Runs `body(bidi, context, evaluate, js)` in a WebDriver BiDi session of this Firefox."""
        async def run():
            ws = await self.connect()
            try:
                session = await self.session(ws)
                await body(*session)
                await session[0].call('session.end')
            finally:
                await ws.close()
        asyncio.run(run())

    async def session(self, ws):
        bidi = Bidi(ws)
        await bidi.call('session.new', capabilities={})
        context = (await bidi.call('browsingContext.getTree'))['contexts'][0]['context']

        async def evaluate(expression):
            result = await bidi.call('script.evaluate', expression=expression, target={'context': context},
                                     awaitPromise=True)
            if result.get('type') == 'exception':
                raise RuntimeError(result['exceptionDetails']['text'])
            return result['result']

        async def js(expression):
            return (await evaluate(expression)).get('value')
        return bidi, context, evaluate, js

    async def until(self, js, condition, seconds=20):
        deadline = time.monotonic() + seconds
        while not await js(condition):
            self.assertLess(time.monotonic(), deadline, condition)
            await asyncio.sleep(0.1)

    async def open_page(self, bidi, context, js):
        await bidi.call('browsingContext.navigate', context=context, url='file://' + PAGE, wait='complete')
        await self.until(js, 'window.kavrinReady !== undefined')

    async def alt(self, bidi, context, key):
        await bidi.call('input.performActions', context=context, actions=[{'type': 'key', 'id': 'keyboard', 'actions': [
            {'type': 'keyDown', 'value': '\ue00a'}, {'type': 'keyDown', 'value': key},
            {'type': 'keyUp', 'value': key}, {'type': 'keyUp', 'value': '\ue00a'}]}])


class Firefox(Browser):
    def environment(self):
        # No sound server, as on a machine without sound: Firefox's audio cannot start.
        return dict(os.environ, PULSE_SERVER='unix:' + os.path.join(self.work, 'no-sound-server'))

    def test_main_path_types_decodes_and_saves_the_desktops_bytes(self):
        self.drive(self.main_path)

    def test_a_recording_opened_and_listen_started_under_the_pages_policy(self):
        self.drive(self.recording_and_listen)

    def test_each_kind_of_recording_opened_and_over_an_hour_of_each_refused(self):
        self.drive(self.recording_kinds)

    async def recording_and_listen(self, bidi, context, evaluate, js):
        recording = os.path.join(self.work, 'pass.wav')
        sent = make_recording(recording, 'rate=22050', 'seed=5', 'lead=1')[0][1]
        await self.open_page(bidi, context, js)
        # Open, as the file chooser would give the file.
        node = await evaluate("document.getElementById('OpenFile')")
        await bidi.call('input.setFiles', context=context, element={'sharedId': node['sharedId']}, files=[recording])
        await self.until(js, "document.getElementById('Text1(15)').value !== ''", 60)
        self.assertEqual(await js("[...Array(16).keys()].map((i) => document.getElementById(`Text1(${i})`).value).join(' ')"),
                         ' '.join(sent))
        # Listen: the worklet's data: module runs under the page's policy from file://. With
        # no sound server Firefox's audio never starts, and the listener is told so.
        await self.alt(bidi, context, 'l')
        await self.until(js, "document.getElementById('ListenStatus').textContent.startsWith('Listening to')")
        await self.until(js, "document.getElementById('ListenStatus').textContent.startsWith('No sound comes from the input')")
        self.assertIn('has not started', await js("document.getElementById('ListenSaid').textContent"))
        await js("document.getElementById('ListenStartStop').click()")
        await self.until(js, "document.getElementById('ListenStatus').textContent === 'Listening stopped.'")

    async def recording_kinds(self, bidi, context, evaluate, js):
        wav = os.path.join(self.work, 'satnogs_1234567_2026-12-22T06-40-12.wav')
        sent = [values for _, values in make_recording(wav, 'rate=16000', 'wpm=40', 'frames=2', 'seed=6', 'lead=0.5')]
        await self.open_page(bidi, context, js)
        node = await evaluate("document.getElementById('OpenFile')")

        async def open_file(path):
            await bidi.call('input.setFiles', context=context, element={'sharedId': node['sharedId']}, files=[path])

        shown = "document.getElementById('%s')?.offsetWidth > 0"  # built when first shown
        rows = "[...document.querySelectorAll('#ChooserList [role=option]')].map((r) => r.textContent.split(': ')[1]).join('|')"
        for kind in sound_formats.FORMATS:
            with self.subTest(kind):
                await open_file(sound_formats.convert(wav, kind))
                await self.until(js, shown % 'Chooser', 60)
                self.assertEqual(await js(rows), '|'.join(' '.join(values) for values in sent))
                self.assertEqual(await js("document.getElementById('ChooserReceived').textContent"),
                                 'RS30 ' + ' '.join(sent[1]) + ' RS30')
                await bidi.call('input.performActions', context=context, actions=[{'type': 'key', 'id': 'keyboard', 'actions': [
                    {'type': 'keyDown', 'value': '\ue00c'}, {'type': 'keyUp', 'value': '\ue00c'}]}])  # Escape
                await self.until(js, '!(%s)' % (shown % 'Chooser'))
        for kind in ('wav',) + sound_formats.FORMATS:
            with self.subTest('long ' + kind):
                await open_file(sound_formats.long_file(self.work, kind))
                # The message box is reused: the one for this file names it.
                await self.until(js, "document.getElementById('MessageTitle')?.textContent === 'Too long for the browser' && "
                                     "document.getElementById('MessageText').textContent.startsWith('long.%s ')" % kind)
                text = await js("document.getElementById('MessageText').textContent")
                self.assertRegex(text, r'^long\.%s (holds 1 h [23] min of sound, too long|is 33 MB, too large)' % kind)
                self.assertIn('Kavrin CW Telemetry Decoder', text)
                self.assertIn('kavrin-decode', text)
                await js("document.getElementById('MessageButton').click()")
                await self.until(js, '!(%s)' % (shown % 'Message'))

    async def main_path(self, bidi, context, evaluate, js):

        async def keys(*groups):
            actions = []
            for group in groups:
                modifiers = group[:-1]
                actions += [{'type': 'keyDown', 'value': m} for m in modifiers]
                for key in ([group[-1]] if modifiers or len(group[-1]) == 1 else list(group[-1])):
                    actions += [{'type': 'keyDown', 'value': key}, {'type': 'keyUp', 'value': key}]
                actions += [{'type': 'keyUp', 'value': m} for m in reversed(modifiers)]
            await bidi.call('input.performActions', context=context,
                            actions=[{'type': 'key', 'id': 'keyboard', 'actions': actions}])

        await bidi.call('browsingContext.navigate', context=context, url='file://' + PAGE, wait='complete')
        deadline = time.monotonic() + 20
        while not await js('window.kavrinReady !== undefined'):
            self.assertLess(time.monotonic(), deadline, 'the page never became ready')
            await asyncio.sleep(0.1)
        await js('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))')

        value = "document.getElementById('%s').value"
        colour = "getComputedStyle(document.getElementById('%s')).backgroundColor"
        self.assertEqual(await js('document.activeElement.id'), 'Text1(0)')
        self.assertFalse(await js("document.getElementById('Form1').classList.contains('column')"))
        await keys(('120',))
        self.assertEqual(await js(value % 'Text2(0)'), '10.44')
        self.assertEqual(await js(colour % 'Text2(0)'), 'rgb(192, 255, 192)')
        await keys(('\ue004',), ('9',))  # Tab, then IBS
        self.assertEqual(await js('document.activeElement.id'), 'Text1(1)')
        self.assertEqual(await js(value % 'Text2(1)'), '0.18')
        self.assertEqual(await js(colour % 'Text2(1)'), 'rgb(255, 192, 192)')
        await keys(('\ue007',))  # Enter moves on
        self.assertEqual(await js('document.activeElement.id'), 'Text1(2)')
        await keys(('\ue00a', 'i'))  # Alt+I: the about box, the focus in it
        self.assertTrue(await js("document.getElementById('Form2').offsetWidth > 0 && "
                                 "document.getElementById('Form2').contains(document.activeElement)"))
        await keys(('\ue00c',))  # Escape: closed, the focus back in IBS's neighbour
        self.assertEqual(await js("document.getElementById('Form2').offsetWidth"), 0)
        self.assertEqual(await js('document.activeElement.id'), 'Text1(2)')

        # The report at start, as the desktop writes it, saved twice.
        await bidi.call('browsingContext.reload', context=context, wait='complete')
        await js("sessionStorage.clear()")
        await bidi.call('browsingContext.reload', context=context, wait='complete')
        while not await js('window.kavrinReady !== undefined'):
            await asyncio.sleep(0.1)
        for name, text in (('Text3(0)', '12/21/2026'), ('Text3(1)', '11:03:38 PM')):
            await js("document.getElementById('%s').focus()" % name)
            await keys(('\ue009', 'a'), (text,))
        await js("document.getElementById('Command1').click()")
        first = os.path.join(self.downloads, 'kavrin_telem.txt')
        self.wait_for(first)
        await js("document.getElementById('Command1').click()")
        second = os.path.join(self.downloads, 'kavrin_telem(1).txt')
        self.wait_for(second)
        with open(os.path.join(FIXTURES, 'report_at_start.txt'), 'rb') as f:
            expected = f.read()
        for path in (first, second):
            with open(path, 'rb') as f:
                self.assertEqual(f.read(), expected)

        # The log kept that frame once; Alt+G shows it, and says where Firefox keeps it.
        await self.until(js, "document.getElementById('Command1').title.endsWith(', in the log already')")
        await keys(('\ue00a', 'g'))
        await self.until(js, "window.kavrinLogShown === 1")
        self.assertEqual(await js("document.getElementById('LogStatus').textContent"), '1 frame in the log.')
        self.assertIn("for this file's path", await js("document.getElementById('LogWhere').textContent"))
        self.assertEqual(await js("document.querySelectorAll('#LogTable tbody tr').length"), 1)
        # Saved with every raw box empty: nothing to plot, and the plot says so in words.
        self.assertEqual(await js("document.getElementById('LogPlotWords').textContent"), 'No US values in the log.')
        await keys(('\ue00c',))  # Escape: back to the window

        # A pasted frame fills the boxes through the core's reader: copied from a text
        # area and pasted with Ctrl+C and Ctrl+V.
        await js("""(() => { const area = document.createElement('textarea'); area.id = 'Copied';
                     area.value = 'RS30 120 77 96 150 20 30 1?0 26 27 28 1 2 3 4 5 6';
                     document.body.appendChild(area); area.focus(); area.select(); })()""")
        await keys(('\ue009', 'c'))
        await js("document.getElementById('Copied').remove(); document.getElementById('Text1(0)').focus()")
        await keys(('\ue009', 'v'))
        self.assertEqual(await js(value % 'Text1(15)'), '6')
        self.assertEqual(await js('document.activeElement.id'), 'Text1(6)')
        self.assertTrue((await js("document.getElementById('Note').textContent")).startswith('Filled 15 channels.'))

        # The log's table: sorted by US, a row deleted after the question and put back with
        # Ctrl+Z, and Return puts a row's frame in the window.
        await js("document.getElementById('Command1').click()")
        await self.until(js, "document.getElementById('Command1').title.endsWith(', kept in the log')")
        await keys(('\ue00a', 'g'))
        await self.until(js, "window.kavrinLogShown === 2")
        self.assertEqual(await js("document.getElementById('LogStatus').textContent"), '2 frames in the log.')
        us = "[...document.querySelectorAll('#LogTable tbody tr')].map((tr) => tr.children[1].textContent).join('|')"
        self.assertEqual(await js(us), '10.44|')  # newest first
        await js("document.getElementById('LogSortUS').click()")
        await self.until(js, "document.getElementById('LogTable').getAttribute('aria-busy') === 'false'")
        self.assertEqual(await js(us), '|10.44')  # lowest first, no value before every value
        await js("document.querySelector('#LogTable tbody tr').focus()")
        await keys(('\ue015',), ('\ue017',))  # Down to the pasted frame, Delete
        await self.until(js, "document.getElementById('LogQuestion').offsetWidth > 0")
        await keys(('\ue004',), ('\ue006',))  # Tab to Delete, Return
        status = "document.getElementById('LogStatus').textContent === '%s'"
        await self.until(js, status % '1 frame deleted')
        self.assertEqual(await js("document.querySelectorAll('#LogTable tbody tr').length"), 1)
        await keys(('\ue009', 'z'))
        await self.until(js, status % 'Deleted frames put back')
        self.assertEqual(await js("document.querySelectorAll('#LogTable tbody tr').length"), 2)
        await keys(('\ue015',), ('\ue006',))
        await self.until(js, "document.getElementById('Form1').offsetWidth > 0")
        self.assertEqual(await js(value % 'Text1(0)'), '120')
        self.assertEqual(await js(value % 'Text1(6)'), '')
        self.assertEqual(await js('document.activeElement.id'), 'Text1(6)')

    def wait_for(self, path):
        deadline = time.monotonic() + 20
        while not (os.path.exists(path) and os.path.getsize(path) > 0 and
                   not [n for n in os.listdir(self.downloads) if n.endswith('.part')]):
            self.assertLess(time.monotonic(), deadline, 'no ' + os.path.basename(path) + ' in ' +
                            repr(os.listdir(self.downloads)))
            time.sleep(0.1)


class FirefoxOnASoundServer(Browser):
    """Listen in Firefox on the input of a sound server of the test's own, a generated
    recording played into it."""
    preferences = dict(PREFERENCES, **{'media.navigator.streams.fake': False})

    def environment(self):
        return self.sound

    def setUp(self):
        self.sound_folder = tempfile.mkdtemp(prefix='kavrin-firefox-sound-')
        self.addCleanup(shutil.rmtree, self.sound_folder, ignore_errors=True)
        server, self.sound = sound_server(self.sound_folder)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        super().setUp()

    def test_a_frame_played_into_the_input_fills_the_boxes(self):
        self.drive(self.listen)

    async def listen(self, bidi, context, evaluate, js):
        recording = os.path.join(self.work, 'live.wav')
        sent = make_recording(recording, 'rate=44100', 'wpm=40', 'seed=4', 'lead=3', 'tone=700')[0][1]
        await self.open_page(bidi, context, js)
        # Decoded in a worker: the page's thread makes no decoder of its own.
        await js("(() => { window.pageDecoders = 0; const PageDecoder = Module.Decoder; "
                 "Module.Decoder = function (...values) { ++window.pageDecoders; return new PageDecoder(...values); }; })()")
        await self.alt(bidi, context, 'l')
        await self.until(js, "document.getElementById('ListenStatus').textContent.startsWith('Listening to')")
        subprocess.run(['paplay', '--device=beacon', recording], env=self.sound, check=True, timeout=120)
        # The frame comes live, about a second after its closing word.
        await self.until(js, "document.getElementById('Text1(15)').value !== ''")
        self.assertEqual(await js("[...Array(16).keys()].map((i) => document.getElementById(`Text1(${i})`).value).join(' ')"),
                         ' '.join(sent))
        tone = await js("document.getElementById('ListenTone').textContent")
        self.assertAlmostEqual(float(tone.removesuffix(' Hz').replace(',', '')), 700, delta=20)
        said = (await js("[...document.querySelectorAll('#ListenSaid p')].map((p) => p.textContent).join('\\n')")).split('\n')
        self.assertRegex(said[0], r'^Listening to .* at [0-9]+ Hz\.$')
        self.assertRegex(said[-1], r'^Frame heard at .* put into the boxes\. Filled 16 channels\.$')
        await js("document.getElementById('ListenStartStop').click()")
        await self.until(js, "document.getElementById('ListenStatus').textContent === 'Listening stopped.'")
        self.assertEqual(await js("window.pageDecoders"), 0)


if __name__ == '__main__':
    PAGE, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
