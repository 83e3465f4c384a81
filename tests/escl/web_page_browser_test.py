#!/usr/bin/python3
"""The scanner's web page in a real browser.

Headless Chromium, driven through chromedriver by Selenium, uses the page
of `scankit --simulate=ideal serve` as a person would: it loads the page,
meets a busy scanner, makes a preview, drags an area on it, chooses mode,
resolution and format, scans and downloads the result. The downloaded
images are checked against the tool's own scans of the same area and
settings (exact on the 'ideal' scenario for PNG and the PDF's page, within
its quality for JPEG); the preview against the tool's scan of the whole
bed. Cancel mid-transfer frees the scanner; on the LM9832 scenario the
16-bit modes come without JPEG and download as 16-bit PNG. The page must
run within its Content-Security-Policy, without script errors.

Usage: web_page_browser_test.py SCANKIT
Exit status 0 when it passes, 1 when it fails, 77 (skipped) when Chromium,
chromedriver, Selenium or Pillow is missing; with SCANKIT_BROWSER_REQUIRED=1
a missing browser is a failure (CI installs it).
"""

import base64
import http.client
import io
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

SKIPPED = 77
SCAN = '{http://schemas.hp.com/imaging/escl/2011/05/03}'
PWG = '{http://www.pwg.org/schemas/2010/12/sm}'
MM_PER_UNIT = 25.4 / 300  # eSCL regions are in 1/300 inch


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def missing(what):
    if os.environ.get('SCANKIT_BROWSER_REQUIRED') == '1':
        print('FAILED: %s, and SCANKIT_BROWSER_REQUIRED=1' % what)
        sys.exit(1)
    print('SKIPPED: %s (scripts/install-deps.sh --browser installs it)' % what)
    sys.exit(SKIPPED)


try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as e:
    missing('Python module %s is not installed' % e.name)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Server:
    """scankit serve on the simulator, in a run directory and state of its
    own (its scans and the tool's share the calibration and the scan
    port's lock, in an IPC namespace no other test uses)."""

    def __init__(self, tool, root, scenario='ideal'):
        self.tool = tool
        self.simulate = '--simulate=' + scenario
        self.dir = os.path.join(root, 'run')
        state = os.path.join(root, 'state')
        os.makedirs(self.dir)
        os.makedirs(state)
        self.root = root
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ('SCANKIT_SIMULATOR', 'SCANKIT_DEVICE')}
        # "test<pid>": what the test executables sweep when its owner is gone.
        self.namespace = 'test%d' % os.getpid()
        self.env.update(TMPDIR=state, SCANKIT_REGISTRY=os.path.join(state, 'registry.reg'),
                        SCANKIT_SYSTEM_DIR=state, SCANKIT_IPC_NAMESPACE=self.namespace)
        self.proc = None
        self.port = 0
        self.log = os.path.join(root, 'serve.log')

    def start(self):
        for _ in range(5):
            self.port = free_port()
            with open(self.log, 'wb') as log:
                self.proc = subprocess.Popen(
                    [self.tool, self.simulate, 'serve', '--listen', '127.0.0.1',
                     '--port', str(self.port), '--job-timeout', '30'],
                    cwd=self.dir, env=self.env, stdout=log, stderr=subprocess.STDOUT)
            end = time.monotonic() + 60
            while time.monotonic() < end and self.proc.poll() is None:
                try:
                    if self.request('GET', '/eSCL/ScannerStatus')[0] == 200:
                        return
                except OSError:
                    pass
                time.sleep(0.05)
            if self.proc.poll() is None:
                break
            # The port was taken meanwhile: another one.
        raise Failure('scankit serve did not start: ' + open(self.log, errors='replace').read())

    def stop(self):
        if not self.proc or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure('scankit serve did not end on SIGTERM')

    def request(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection('127.0.0.1', self.port, timeout=60)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def state(self):
        body = self.request('GET', '/eSCL/ScannerStatus')[2]
        return ET.fromstring(body).findtext(PWG + 'State')

    def wait_idle(self, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.state() == 'Idle':
                return
            time.sleep(0.05)
        raise Failure('the scanner stayed busy')

    def tool_scan(self, args, name):
        path = os.path.join(self.dir, name)
        r = subprocess.run([self.tool, self.simulate, 'scan'] + args + ['-o', path],
                           cwd=self.dir, env=self.env, capture_output=True, text=True,
                           timeout=300)
        check(r.returncode == 0, 'the tool\'s scan %s failed: %s' % (args, r.stderr))
        return Image.open(path)

    def remove_ipc_objects(self):
        prefix = 'scankit.%s.' % self.namespace
        for d in ['/dev/shm', '/dev/shm/scankit-%d' % os.getuid()]:
            try:
                names = os.listdir(d)
            except OSError:
                continue
            for n in names:
                if n.startswith(prefix):
                    try:
                        os.unlink(os.path.join(d, n))
                    except OSError:
                        pass


def settings(mode, dpi, mime):
    return ('<?xml version="1.0" encoding="UTF-8"?><scan:ScanSettings '
            'xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" '
            'xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:Version>2.63</pwg:Version>'
            '<scan:ColorMode>%s</scan:ColorMode><scan:XResolution>%d</scan:XResolution>'
            '<scan:YResolution>%d</scan:YResolution><pwg:DocumentFormat>%s</pwg:DocumentFormat>'
            '</scan:ScanSettings>' % (mode, dpi, dpi, mime))


def differences(got, ref):
    """Mean and largest sample difference and the number of pixels that
    differ, of two images of one size and mode."""
    a, b = got.tobytes(), ref.tobytes()
    check(len(a) == len(b), 'images of different sizes')
    total = worst = 0
    for x, y in zip(a, b):
        d = abs(x - y)
        total += d
        worst = max(worst, d)
    channels = len(got.getbands())
    differ = sum(1 for i in range(0, len(a), channels) if a[i:i + channels] != b[i:i + channels])
    return total / max(1, len(a)), worst, differ


def find_browser():
    chromium = shutil.which('chromium')
    driver_path = shutil.which('chromedriver')
    if not chromium:
        missing('chromium is not installed')
    if not driver_path:
        missing('chromedriver (chromium-driver) is not installed')
    return chromium, driver_path


def browser(root):
    chromium, driver_path = find_browser()
    downloads = os.path.join(root, 'downloads')
    home = os.path.join(root, 'home')
    os.makedirs(downloads)
    os.makedirs(home)
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for a in ['--headless=new', '--disable-gpu', '--disable-background-networking',
              '--disable-dev-shm-usage', '--user-data-dir=' + os.path.join(root, 'profile'),
              '--no-first-run', '--no-default-browser-check', '--disable-extensions',
              '--disable-sync', '--disable-component-update', '--password-store=basic',
              '--force-device-scale-factor=1',
              # Lower than the preview: the page scales it to fit, and the
              # drag is mapped through that scale.
              '--window-size=1400,900']:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses root
    options.add_experimental_option('prefs', {
        'download.default_directory': downloads,
        'download.prompt_for_download': False,
        'download.directory_upgrade': True,
        'safebrowsing.enabled': False,
    })
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
    service = DriverService(executable_path=driver_path,
                            log_path=os.path.join(root, 'chromedriver.log'), env=env)
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                           {'behavior': 'allow', 'downloadPath': downloads})
    return driver, downloads


def wait(driver, condition, what, seconds=120):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition())
    except Exception as e:
        message = driver.find_element(By.ID, 'message').text
        raise Failure('%s did not happen (%s); the page says: %r' % (what, type(e).__name__,
                                                                     message))


def drag(driver, start, end):
    """A mouse drag between two points of the viewport, through the middle."""
    chain = ActionChains(driver)
    pointer = chain.w3c_actions.pointer_action
    pointer.move_to_location(*start)
    pointer.pointer_down()
    pointer.move_to_location((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)
    pointer.move_to_location(*end)
    pointer.pointer_up()
    chain.perform()


def download(driver, downloads):
    link = driver.find_element(By.ID, 'download')
    name = link.get_attribute('download')
    check(re.fullmatch(r'scan-\d{8}-\d{6}\.(jpg|png|pdf)', name or ''),
          'the download link names no scan file: %r' % name)
    for f in os.listdir(downloads):
        os.unlink(os.path.join(downloads, f))
    link.click()
    path = os.path.join(downloads, name)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if os.path.exists(path) and not any(f.endswith('.crdownload') for f in os.listdir(downloads)):
            return path, name
        time.sleep(0.05)
    raise Failure('the browser downloaded no %s (found %s)' % (name, os.listdir(downloads)))


def scan(driver, mode, dpi, mime):
    Select(driver.find_element(By.ID, 'mode')).select_by_value(mode)
    Select(driver.find_element(By.ID, 'resolution')).select_by_value(str(dpi))
    Select(driver.find_element(By.ID, 'format')).select_by_value(mime)
    driver.find_element(By.ID, 'scan').click()
    wait(driver, lambda: driver.find_element(By.ID, 'download').is_displayed() and
         driver.find_element(By.ID, 'scan').is_enabled(), 'the %s %d dpi %s scan' % (mode, dpi, mime))
    text = driver.find_element(By.ID, 'progress-text')
    return int(text.get_attribute('data-bytes') or -1), text.get_attribute('data-state'), text.text


def stop_cleanly(server):
    server.wait_idle()
    code = server.stop()
    check(code == 0, 'scankit serve exited with %s: %s' % (
        code, open(server.log, errors='replace').read()))


def png_depth(path):
    """The bit depth and colour type of a PNG file's header."""
    with open(path, 'rb') as f:
        head = f.read(26)
    check(head[:8] == b'\x89PNG\r\n\x1a\n' and head[12:16] == b'IHDR', '%s is no PNG' % path)
    return head[24], head[25]


def sixteen_bits(driver, downloads, tool, root):
    """16 bits per sample where the chip has them (the LM9832 scenario):
    the page offers no JPEG for them, and its PNG download has 16."""
    os.makedirs(root)
    server = Server(tool, root, 'lm9832')
    try:
        server.start()
        driver.get('http://127.0.0.1:%d/' % server.port)
        wait(driver, lambda: driver.find_element(By.ID, 'preview').is_enabled(), 'the page')
        mode = Select(driver.find_element(By.ID, 'mode'))
        fmt = Select(driver.find_element(By.ID, 'format'))
        jpeg = driver.find_element(By.CSS_SELECTOR, '#format option[value="image/jpeg"]')
        values = [o.get_attribute('value') for o in mode.options]
        check('RGB48' in values and 'Grayscale16' in values, 'no 16-bit modes: %s' % values)
        fmt.select_by_value('image/jpeg')
        for m, offered in [('Grayscale16', False), ('RGB24', True), ('RGB48', False)]:
            mode.select_by_value(m)
            check(jpeg.is_enabled() == offered, 'JPEG %s for %s' % (
                'offered' if jpeg.is_enabled() else 'not offered', m))
            check(offered or fmt.first_selected_option.get_attribute('value') != 'image/jpeg',
                  'JPEG still chosen for %s' % m)
        got_bytes, state, text = scan(driver, 'Grayscale16', 75, 'image/png')
        path, name = download(driver, downloads)
        check(png_depth(path) == (16, 0), 'the 16-bit gray PNG has depth and colour type %s' % (
            png_depth(path),))
        ref = server.tool_scan(['--mode', 'gray', '--depth', '16', '--resolution', '75'],
                               'tool-gray16.png')
        check(png_depth(ref.filename) == (16, 0), 'the tool\'s 16-bit scan is not one')
        check(Image.open(path).size == ref.size, 'the page\'s 16-bit scan is %s, the tool\'s '
              '%s' % (Image.open(path).size, ref.size))
        stop_cleanly(server)
        return ref.size
    finally:
        server.stop()
        server.remove_ipc_objects()


def run(tool, root):
    server = Server(tool, root)
    driver = None
    try:
        server.start()
        base = 'http://127.0.0.1:%d' % server.port
        caps = ET.fromstring(server.request('GET', '/eSCL/ScannerCapabilities')[2])
        model = caps.findtext(PWG + 'MakeAndModel')
        bed = (int(caps.findtext('.//' + SCAN + 'MaxWidth')),
               int(caps.findtext('.//' + SCAN + 'MaxHeight')))
        dpis = sorted({int(e.text) for e in caps.iter(SCAN + 'XResolution')})
        modes = [e.text for e in caps.iter(SCAN + 'ColorMode')]
        formats = [e.text for e in caps.iter(PWG + 'DocumentFormat')]

        # The page as the server sends it: a strict policy, its own files.
        status, headers, body = server.request('GET', '/')
        check(status == 200 and headers['content-type'].startswith('text/html'), 'GET / %d' % status)
        policy = headers.get('content-security-policy', '')
        for part in ["default-src 'none'", "script-src 'self'", "connect-src 'self'",
                     "frame-ancestors 'none'"]:
            check(part in policy, 'the page\'s policy lacks %s: %r' % (part, policy))
        check('unsafe' not in policy, 'the page\'s policy allows unsafe sources: %r' % policy)
        for path in ['/page.js/..', '/../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '//page.js',
                     '/web/page.js', '/index.html/', '/PAGE.JS']:
            check(server.request('GET', path)[0] == 404, '%s is not 404' % path)

        driver, downloads = browser(root)
        driver.get(base + '/')
        wait(driver, lambda: driver.find_element(By.ID, 'model').text == model and
             driver.find_element(By.ID, 'preview').is_enabled(), 'the scanner named on the page')
        check(driver.title == model, 'the title is %r' % driver.title)
        values = lambda sid: [o.get_attribute('value') for o in
                              Select(driver.find_element(By.ID, sid)).options]
        check(values('resolution') == [str(r) for r in dpis],
              'the resolutions offered are %s, the capabilities\' %s' % (values('resolution'), dpis))
        check(values('mode') == modes, 'the modes offered are %s' % values('mode'))
        check(values('format') == formats, 'the formats offered are %s' % values('format'))

        # A busy scanner: the page says so, and works once it is free.
        status, headers, _ = server.request('POST', '/eSCL/ScanJobs', settings('RGB24', 75,
                                                                               'image/jpeg'))
        check(status == 201, 'the test\'s own job: %d' % status)
        held = '/eSCL/' + headers['location'].split('/eSCL/', 1)[1]
        driver.find_element(By.ID, 'preview').click()
        wait(driver, lambda: 'busy' in driver.find_element(By.ID, 'message').text and
             driver.find_element(By.ID, 'preview').is_enabled(), 'the busy message')
        check(not driver.find_element(By.ID, 'stage').is_displayed(), 'a preview while busy')
        check(server.request('DELETE', held)[0] == 200, 'the test\'s job was not cancelled')
        server.wait_idle()

        # The preview: the whole bed at the lowest resolution of 75 dpi or
        # more, the tool's scan of it within JPEG's quality.
        preview_dpi = min(r for r in dpis if r >= 75)
        driver.find_element(By.ID, 'preview').click()
        image = driver.find_element(By.ID, 'preview-image')
        wait(driver, lambda: driver.find_element(By.ID, 'stage').is_displayed() and
             driver.find_element(By.ID, 'scan').is_enabled(), 'the preview')
        check(driver.find_element(By.ID, 'message').text == '', 'the preview failed')
        # Its pixels as the browser decoded them, through a canvas (the
        # page's policy lets no script fetch the blob: URL itself).
        data = driver.execute_script(
            'const img = arguments[0], c = document.createElement("canvas");'
            'c.width = img.naturalWidth; c.height = img.naturalHeight;'
            'c.getContext("2d").drawImage(img, 0, 0);'
            'return c.toDataURL("image/png").split(",")[1];', image)
        shown = Image.open(io.BytesIO(base64.b64decode(data)))
        whole = server.tool_scan(['--mode', 'color', '--resolution', str(preview_dpi)],
                                 'tool-preview.png')
        check(shown.size == whole.size, 'the preview is %s, the tool\'s %d dpi scan %s' % (
            shown.size, preview_dpi, whole.size))
        mean, _, _ = differences(shown.convert('RGB'), whole.convert('RGB'))
        check(mean < 3, 'the preview differs from the tool\'s scan by %.2f on average' % mean)

        # The drag: preview pixels (60, 100) to (262, 302) (the step wedge,
        # the colour patches and the bars' edges) as points of the viewport
        # on the image as the page scaled it.
        left, top, width, height = driver.execute_script(
            'const r = arguments[0].getBoundingClientRect();'
            'return [r.left, r.top, r.width, r.height];', image)
        scale = width / shown.size[0]
        check(abs(height / shown.size[1] - scale) < 1e-3, 'the preview is distorted')
        check(scale < 0.99, 'the preview is not scaled (%.3f): the test would not see the scale '
              'missing from the mapping' % scale)
        start = (round(left + 60 * scale), round(top + 100 * scale))
        end = (round(left + 262 * scale), round(top + 302 * scale))
        drag(driver, start, end)

        # Where those points lie on the bed, to the nearest 1/300 inch.
        def bed_point(p):
            return (round((p[0] - left) / scale * 300 / preview_dpi),
                    round((p[1] - top) / scale * 300 / preview_dpi))
        a, b = bed_point(start), bed_point(end)
        region = (a[0], a[1], b[0] - a[0], b[1] - a[1])
        check(all(0 <= v for v in region) and a[0] + region[2] <= bed[0], 'off the bed: %s' % (
            region,))
        shown_region = driver.find_element(By.ID, 'area').get_attribute('data-region')
        check(shown_region == ','.join(map(str, region)),
              'the page chose the area %s, the drag meant %s' % (shown_region, region))
        mm = ['%.6f' % (v * MM_PER_UNIT) for v in region]
        area = ['-l', mm[0], '-t', mm[1], '-x', mm[2], '-y', mm[3]]

        # Gray PNG at 150 dpi: the tool's pixels exactly.
        got_bytes, state, text = scan(driver, 'Grayscale8', 150, 'image/png')
        path, name = download(driver, downloads)
        check(name.endswith('.png'), 'a PNG named %s' % name)
        check(got_bytes == os.path.getsize(path), 'the progress said %d bytes, the file has %d' % (
            got_bytes, os.path.getsize(path)))
        check(state == 'Completed', 'the job\'s state shown is %r (%s)' % (state, text))
        got = Image.open(path)
        ref = server.tool_scan(['--mode', 'gray', '--resolution', '150'] + area, 'tool-gray.png')
        check(got.mode == 'L', 'the gray scan is %s' % got.mode)
        for n, size in enumerate(got.size):
            check(abs(size - region[2 + n] * 150 / 300) <= 1,
                  'the scan is %s pixels for an area of %s/300 inch' % (got.size, region[2:]))
        check(got.size == ref.size, 'the page\'s scan is %s, the tool\'s %s' % (got.size, ref.size))
        mean, worst, differ = differences(got, ref)
        samples = [(x, y, got.getpixel((x, y)), ref.getpixel((x, y)))
                   for x, y in [(0, 0), (got.size[0] // 2, got.size[1] // 3),
                                (got.size[0] - 1, got.size[1] - 1)]]
        gray_size = got.size
        check(differ == 0, '%d pixels differ from the tool\'s scan (largest %d; x, y, page, '
              'tool: %s)' % (differ, worst, samples))

        # Colour JPEG at 100 dpi of the same area: the tool's within JPEG's
        # quality.
        scan(driver, 'RGB24', 100, 'image/jpeg')
        path, name = download(driver, downloads)
        check(name.endswith('.jpg'), 'a JPEG named %s' % name)
        got = Image.open(path)
        check(got.format == 'JPEG' and got.mode == 'RGB', 'the colour scan is %s %s' % (
            got.format, got.mode))
        ref = server.tool_scan(['--mode', 'color', '--resolution', '100'] + area,
                               'tool-color.png')
        check(got.size == ref.size, 'the page\'s scan is %s, the tool\'s %s' % (got.size, ref.size))
        mean, _, _ = differences(got, ref.convert('RGB'))
        check(0 < mean < 3, 'the JPEG differs from the tool\'s scan by %.2f on average' % mean)
        jpeg_size, jpeg_mean = got.size, mean

        # Black and white PDF at 150 dpi: its page image holds the tool's
        # pixels exactly.
        scan(driver, 'BlackAndWhite1', 150, 'application/pdf')
        path, name = download(driver, downloads)
        check(name.endswith('.pdf'), 'a PDF named %s' % name)
        with open(path, 'rb') as f:
            check(f.read(5) == b'%PDF-', 'the PDF download is no PDF')
        r = subprocess.run(['pdfimages', '-png', path, path + '-page'], capture_output=True,
                           text=True)
        check(r.returncode == 0 and os.path.exists(path + '-page-000.png'),
              'pdfimages found no page image: ' + r.stderr)
        got = Image.open(path + '-page-000.png').convert('L')
        ref = server.tool_scan(['--mode', 'lineart', '--resolution', '150'] + area,
                               'tool-lineart.png').convert('L')
        check(got.size == ref.size, 'the page\'s scan is %s, the tool\'s %s' % (got.size, ref.size))
        check(differences(got, ref)[2] == 0, 'the black and white page differs from the tool\'s')

        # Cancel mid-transfer: the whole bed at 600 dpi, cancelled once its
        # first bytes have arrived; the page says so, offers no download,
        # and the scanner is free again.
        driver.find_element(By.ID, 'whole').click()
        check(driver.find_element(By.ID, 'area').get_attribute('data-region') == '',
              'Whole bed left an area')
        Select(driver.find_element(By.ID, 'resolution')).select_by_value('600')
        Select(driver.find_element(By.ID, 'format')).select_by_value('image/png')
        driver.find_element(By.ID, 'scan').click()
        text = driver.find_element(By.ID, 'progress-text')
        wait(driver, lambda: int(text.get_attribute('data-bytes') or 0) > 0, 'the first bytes')
        driver.find_element(By.ID, 'cancel').click()
        wait(driver, lambda: driver.find_element(By.ID, 'scan').is_enabled(), 'the cancel')
        check(driver.find_element(By.ID, 'message').text == 'Cancelled.',
              'after Cancel the page says %r' % driver.find_element(By.ID, 'message').text)
        check(not driver.find_element(By.ID, 'download').is_displayed(),
              'a download after Cancel')
        server.wait_idle(5)

        stop_cleanly(server)
        deep = sixteen_bits(driver, downloads, tool, os.path.join(root, 'lm9832'))

        # The page ran within its policy, without script errors.
        for entry in driver.get_log('browser'):
            m = entry.get('message', '')
            check('Content Security Policy' not in m and 'Uncaught' not in m,
                  'the browser reported: ' + m)
        print('preview %dx%d at %d dpi shown at scale %.3f; area %s/300 inch; gray PNG %dx%d '
              'equal to the tool\'s; colour JPEG %dx%d, mean difference %.2f; black and white PDF '
              'equal to the tool\'s; cancel mid-transfer; 16-bit gray PNG %dx%d' % (
                  shown.size[0], shown.size[1], preview_dpi, scale, region, gray_size[0],
                  gray_size[1], jpeg_size[0], jpeg_size[1], jpeg_mean, deep[0], deep[1]))
    except Failure:
        if driver:
            driver.save_screenshot(os.path.join(root, 'failure.png'))
        raise
    finally:
        if driver:
            try:
                driver.quit()
            except Exception:
                pass
        server.stop()
        server.remove_ipc_objects()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    find_browser()
    root = tempfile.mkdtemp(prefix='scankit-web-')
    keep = False
    try:
        run(os.path.abspath(sys.argv[1]), root)
        print('PASSED')
        return 0
    except Failure as e:
        keep = True
        print('FAILED: %s\n(files in %s)' % (e, root))
        return 1
    finally:
        if not keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
