#!/usr/bin/python3
"""The web view (web/) in headless Chromium against the real service, broker and simulator.

The broker is set up as the deployment note says: the service's listener apart, and a
WebSocket listener that serves the page and lets the page's user in with a password and the
ACL of docs/kormy-web.acl.example. Checked: a deposit moves the 1000-yen main bar within 2 s
of the amount notice; a shortage level above the stock marks that denomination only; the
page says "service not answering" while the service is down and recovers by itself; the page
published nothing but the three queries (the broker's log), and the ACL stops a publish on
any other topic. The screenshot goes to the build folder.

Usage: check_web_view.py <build folder> <source folder>
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

PREFIX = '/kor/selvo/money/'
QUERIES = {PREFIX + t for t in ('request_get_safeinfo', 'request_status_cash', 'request_get_moneysetting')}
WEB_USER = 'kormy-web'
WEB_PASSWORD = 'web-view-test'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('timed out after %.1f s waiting for %s' % (timeout, what))
        time.sleep(step)


def port_open(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=0.2):
            return True
    except OSError:
        return False


class Stack:
    """A private broker, the simulated peers and the service, in one temporary folder."""

    def __init__(self, build, source, work):
        self.build, self.source, self.work = build, source, work
        self.mqtt_port, self.web_port = free_port(), free_port()
        self.norvapath = os.path.join(work, 'norva')
        self.processes = {}
        os.makedirs(os.path.join(self.norvapath, 'ini'))
        os.makedirs(os.path.join(self.norvapath, 'log'))

    def log(self, name):
        return os.path.join(self.work, name + '.txt')

    def spawn(self, name, argv, env=None):
        out = open(self.log(name), 'ab')
        self.processes[name] = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                                stderr=subprocess.STDOUT, env=env)

    def start_broker(self):
        passwords = os.path.join(self.work, 'passwords')
        subprocess.run(['mosquitto_passwd', '-b', '-c', passwords, WEB_USER, WEB_PASSWORD], check=True)
        conf = os.path.join(self.work, 'mosquitto.conf')
        with open(conf, 'w') as f:
            # As root, mosquitto would switch to its own user and lose this folder.
            f.write('user %s\n' % ('root' if os.geteuid() == 0 else 'mosquitto') +
                    'per_listener_settings true\n'
                    'log_type all\n'
                    'set_tcp_nodelay true\n'
                    'message_size_limit 1048576\n'
                    'listener %d 127.0.0.1\n'
                    'allow_anonymous true\n'
                    'listener %d 127.0.0.1\n'
                    'protocol websockets\n'
                    'http_dir %s\n'
                    'allow_anonymous false\n'
                    'password_file %s\n'
                    'acl_file %s\n' % (self.mqtt_port, self.web_port, os.path.join(self.source, 'web'),
                                       passwords, os.path.join(self.source, 'docs', 'kormy-web.acl.example')))
        self.spawn('mosquitto', [shutil.which('mosquitto') or '/usr/sbin/mosquitto', '-c', conf])
        wait_for('the broker', lambda: port_open(self.mqtt_port) and port_open(self.web_port), 10)

    def start_simulator(self):
        self.spawn('kormy-sim', [os.path.join(self.build, 'kormy-sim'), '--host', '127.0.0.1',
                                 '--port', str(self.mqtt_port), '--stock',
                                 os.path.join(self.source, 'tools', 'sim', 'stock.txt')])
        wait_for('the simulator', lambda: b'playing the cash-control' in open(self.log('kormy-sim'), 'rb').read(), 10)

    def start_service(self):
        ini = os.path.join(self.norvapath, 'ini', 'kor_money.ini')
        if not os.path.exists(ini):
            text = open(os.path.join(self.source, 'docs', 'kor_money.ini.example'), encoding='utf-8').read()
            section = re.search(r'^\[MQTT\][^\[]*', text, re.M)
            mqtt = re.sub(r'^Port=.*$', 'Port=%d' % self.mqtt_port, section.group(0), flags=re.M)
            with open(ini, 'w', encoding='utf-8') as f:
                f.write(text[:section.start()] + mqtt + text[section.end():])
        env = dict(os.environ, NORVAPATH=self.norvapath)
        self.spawn('kormy', [os.path.join(self.build, 'kormy')], env)
        wait_for('the service', lambda: self.cli('--timeout', '1', 'service', 'get', check=False).returncode == 0, 30, 0.2)

    def stop_service(self):
        service = self.processes.pop('kormy')
        service.send_signal(signal.SIGTERM)
        service.wait(timeout=20)

    def cli(self, *args, check=True):
        argv = [os.path.join(self.build, 'kormy-cli'), '--port', str(self.mqtt_port),
                '--state', os.path.join(self.work, 'open-ids')] + list(args)
        done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError('kormy-cli %s failed: %s%s' % (' '.join(args), done.stdout, done.stderr))
        return done

    def stop_all(self):
        for name in ('kormy', 'kormy-sim', 'mosquitto'):
            process = self.processes.pop(name, None)
            if process:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()

    def tails(self):
        for name in ('mosquitto', 'kormy-sim', 'kormy'):
            if os.path.exists(self.log(name)):
                lines = open(self.log(name), 'rb').read().decode('utf-8', 'replace').splitlines()
                print('--- last lines of %s:' % name)
                print('\n'.join(lines[-25:]))


class AmountNotice:
    """Notes when the next "notice_amount" crosses the broker, from a subscriber of its own."""

    def __init__(self, port):
        self.at = None
        self.process = subprocess.Popen(['mosquitto_sub', '-p', str(port), '-C', '1', '-t', PREFIX + 'notice_amount'],
                                        stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        if self.process.stdout.readline():
            self.at = time.monotonic()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def open_browser():
    options = webdriver.ChromeOptions()
    for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--window-size=1280,900'):
        options.add_argument(argument)
    options.binary_location = '/usr/bin/chromium'
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def row(browser, denomination):
    return browser.find_element(By.CSS_SELECTOR, '#stock tr[data-denomination="%d"]' % denomination)


def main_count(browser, denomination):
    value = row(browser, denomination).find_element(By.CSS_SELECTOR, '.bar.main').get_attribute('data-count')
    return int(value) if value not in (None, '') else None


def link_state(browser):
    return browser.find_element(By.ID, 'link').get_attribute('data-state')


def sign_in_and_wait_live(browser, stack):
    browser.get('http://127.0.0.1:%d/' % stack.web_port)
    # The WebSocket listener refuses anonymous clients: the page asks for its user.
    form = wait_for('the sign-in form', lambda: browser.find_element(By.ID, 'sign-in').is_displayed(), 10)
    assert form
    browser.find_element(By.ID, 'sign-in-user').send_keys(WEB_USER)
    browser.find_element(By.ID, 'sign-in-password').send_keys(WEB_PASSWORD)
    browser.find_element(By.CSS_SELECTOR, '#sign-in button').click()
    wait_for('the page to go live', lambda: link_state(browser) == 'live', 10)
    return wait_for('the first counts', lambda: main_count(browser, 1000) is not None, 10)


def check_deposit(browser, stack):
    before = main_count(browser, 1000)
    stack.cli('pay', 'start')
    stack.cli('sim', 'insert', '1000', '3')
    notice = AmountNotice(stack.mqtt_port)
    try:
        time.sleep(0.3)    # the subscriber is in before the confirm
        stack.cli('pay', 'confirm')
        wait_for('notice_amount', lambda: notice.at, 15)
        wait_for('the 1000-yen bar to show %d' % (before + 3), lambda: main_count(browser, 1000) == before + 3, 5, 0.02)
        late = time.monotonic() - notice.at
        assert late <= 2.0, 'the bar followed the amount notice after %.2f s' % late
    finally:
        notice.close()
    stack.cli('pay', 'end')
    print('deposit: 1000-yen main stock %d -> %d, %.2f s after notice_amount' % (before, before + 3, late))
    timeline = browser.find_element(By.ID, 'timeline').text
    assert 'indata' in timeline and 'amount' in timeline, 'timeline lacks the deposit: ' + timeline


def check_cover_closed(browser):
    """The simulated unit works with its covers closed: nothing to flag."""
    cover = browser.find_element(By.CSS_SELECTOR, '#status dd[data-key="cover"]')
    wait_for('the cover to read closed', lambda: cover.text == 'closed', 10)
    assert 'flagged' not in (cover.get_attribute('class') or ''), 'a closed cover is flagged'


def check_shortage_mark(browser, stack):
    stock = main_count(browser, 1000)
    shortage = ['0'] * 16
    shortage[3] = str(stock + 50)    # the 1000-yen main count of the first (caution) entry
    stack.cli('settings', 'set', 'shortage', ','.join(shortage))
    wait_for('the 1000-yen row to be marked short',
             lambda: row(browser, 1000).get_attribute('data-level') == '1', 5)
    marked = [d for d in (10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1)
              if row(browser, d).get_attribute('data-level') != '0']
    assert marked == [1000], 'marked rows: %s' % marked
    mark = row(browser, 1000).find_element(By.CSS_SELECTOR, '.mark.short-caution')
    assert mark.is_displayed(), 'the shortage caution level is not drawn'
    assert 'short' in row(browser, 1000).find_element(By.CSS_SELECTOR, '.level').text
    status = browser.find_element(By.CSS_SELECTOR, '#status dd[data-key="error"]').text
    assert 'KRMYE050' in status, 'cash status error not shown: ' + status


def check_service_gone_and_back(browser, stack):
    stack.stop_service()
    wait_for('"service not answering"',
             lambda: browser.find_element(By.ID, 'link').text == 'service not answering', 15)
    assert main_count(browser, 1000) is not None, 'the last counts vanished'
    stack.start_service()
    wait_for('the page to recover', lambda: link_state(browser) == 'live', 20)


def probe_acl(browser, stack):
    """The page's user may not publish a money request: the broker drops it."""
    browser.execute_script(
        "const probe = mqtt.connect('ws://' + location.host + '/mqtt', {clientId: 'kormy-web-acl-probe',"
        " username: arguments[0], password: arguments[1], protocolVersion: 4});"
        "probe.on('connect', () => probe.publish(arguments[2], '{}', () => probe.end()));",
        WEB_USER, WEB_PASSWORD, PREFIX + 'request_out_cash')
    wait_for('the broker to deny the probe',
             lambda: re.search(r"Denied PUBLISH from kormy-web-acl-probe .*request_out_cash",
                               open(stack.log('mosquitto'), encoding='utf-8', errors='replace').read()), 10)


def check_page_publishes(stack):
    log = open(stack.log('mosquitto'), encoding='utf-8', errors='replace').read()
    page_ids = set(re.findall(r" as (\S+) \(.*u'%s'\)" % WEB_USER, log)) - {'kormy-web-acl-probe'}
    assert page_ids, 'no connection of the page in the broker log'
    topics = {}
    # A publish the ACL refuses is logged as denied instead of received: both count.
    for client, topic in re.findall(r"(?:Received|Denied) PUBLISH from (\S+) \([^']*'([^']*)'", log):
        if client in page_ids:
            topics[topic] = topics.get(topic, 0) + 1
    assert set(topics) == QUERIES, 'the page published on %s' % topics
    print('the page (%s) published only %s' % (', '.join(sorted(page_ids)), topics))


def check_no_script_errors(browser):
    errors = [e['message'] for e in browser.get_log('browser') if e['level'] == 'SEVERE']
    assert not errors, 'errors in the browser console: %s' % errors


def main():
    build, source = (os.path.abspath(p) for p in sys.argv[1:3])
    if not os.path.exists(os.path.join(source, 'web', 'vendor', 'mqtt.min.js')):
        print('web/vendor/mqtt.min.js is missing: run scripts/setup.sh')
        return 1
    work = tempfile.mkdtemp(prefix='kormy-web.')
    stack = Stack(build, source, work)
    browser = None
    try:
        stack.start_broker()
        stack.start_simulator()
        stack.start_service()
        browser = open_browser()
        sign_in_and_wait_live(browser, stack)
        check_cover_closed(browser)
        check_deposit(browser, stack)
        check_shortage_mark(browser, stack)
        browser.save_screenshot(os.path.join(build, 'safe-view.png'))
        check_service_gone_and_back(browser, stack)
        probe_acl(browser, stack)
        check_no_script_errors(browser)
        check_page_publishes(stack)
        print('web view: passed (screenshot %s)' % os.path.join(build, 'safe-view.png'))
        return 0
    except Exception as error:
        print('web view: FAILED: %s: %s' % (type(error).__name__, error))
        if browser:
            browser.save_screenshot(os.path.join(build, 'safe-view-failed.png'))
            for entry in browser.get_log('browser'):
                print('browser:', entry.get('level'), entry.get('message'))
        stack.tails()
        return 1
    finally:
        if browser:
            browser.quit()
        stack.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
