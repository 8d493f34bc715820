# SPDX-License-Identifier: GPL-3.0-or-later
"""A fresh headless Chromium for the web page's test and benchmark, with a profile of its own
and nothing that reaches for the network."""

import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(profile_prefix, capabilities=None, prefs=None, arguments=()):
    """A driven headless Chromium with the given profile preferences and further command-line
    arguments; chromedriver is KAVRIN_CHROMEDRIVER, else the one on PATH. Its profile folder
    goes with its quit()."""
    profile = tempfile.mkdtemp(prefix=profile_prefix)
    options = webdriver.ChromeOptions()
    for argument in ('--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync', '--window-size=900,700',
                     '--user-data-dir=' + profile, *arguments):
        options.add_argument(argument)
    # Chromium will not start as root with its sandbox; nobody else needs it off.
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    if prefs:
        options.add_experimental_option('prefs', prefs)
    for name, value in (capabilities or {}).items():
        options.set_capability(name, value)
    driver = os.environ.get('KAVRIN_CHROMEDRIVER') or shutil.which('chromedriver')
    if driver is None:
        shutil.rmtree(profile, ignore_errors=True)
        raise SystemExit('chromedriver not found: install chromium-driver or set KAVRIN_CHROMEDRIVER')
    try:
        chromium = webdriver.Chrome(service=Service(driver), options=options)
    except BaseException:
        shutil.rmtree(profile, ignore_errors=True)
        raise
    quit_chromium = chromium.quit

    def quit():
        try:
            quit_chromium()
        finally:
            shutil.rmtree(profile, ignore_errors=True)
    chromium.quit = quit
    return chromium
