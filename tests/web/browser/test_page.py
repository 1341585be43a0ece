"""The web page in a real browser (Debian's Chromium, headless) against the real headless
program fed with flows whose octets are known: the device list shows each device's
totals as sent, sorts and filters; names from the LAN stay text; new traffic shows
without a reload; the device page draws one point per history bucket; a limit is set
only after the login; the page's CSV is --report's.

Run by ctest: python3 test_page.py BINARY. With --screenshots FOLDER it takes the
pictures for the README instead (a site with ordinary names)."""

import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from selenium.webdriver.common.by import By  # noqa: E402

import browser  # noqa: E402
import collector  # noqa: E402

BINARY = None
MB = 1048576
PACKET = 32768  # 32 packets make a megabyte

# Names, interfaces and MACs come from the LAN and the name list: each of these must show
# as the very characters it holds, and none may run or become markup.
HOSTILE = [
    ("Küche Laptop", "eth1", "02:00:00:00:00:10"),
    ('<img src=x onerror="document.title=\'pwned\';alert(1)">', "eth1", "02:00:00:00:00:11"),
    ("</script><script>alert(2)</script>", 'wlan0"><svg onload=alert(3)>', "02:00:00:00:00:12"),
    ('"><b>fett</b>&amp; &lt;', "eth1", "<s>02:00:00:00:00:13</s>"),
    ("javascript:alert(4)", "<iframe src=javascript:alert(5)>", "02:00:00:00:00:14"),
]
ORDINARY = [
    ("Küche Laptop", "eth1", "02:00:00:00:00:10"),
    ("Wohnzimmer TV", "eth1", "02:00:00:00:00:11"),
    ("Büro Drucker", "wlan0", "02:00:00:00:00:12"),
    ("Anna Telefon", "wlan0", "02:00:00:00:00:13"),
    ("NAS", "eth1", "02:00:00:00:00:14"),
]


def devices(names):
    return [{"ip": "192.168.1.%d" % (10 + i), "name": name, "interface": interface, "mac": mac}
            for i, (name, interface, mac) in enumerate(names)]


def upload_packets(i):
    return 8 * (i + 1)  # (i + 1) / 4 MB


def download_packets(i):
    return 32 * (i + 2)  # i + 2 MB


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as text:
        return text.read()


def german_mb(octets):
    return ("%.3f" % (octets / MB)).replace(".", ",")


class Site:
    """A folder with vexal.ini and vexal-extra.ini, the program running on it."""

    def __init__(self, names):
        self.folder = tempfile.mkdtemp(prefix="vexal-page-")
        self.capture_folder = tempfile.mkdtemp(prefix="vexal-cap-")
        self.flow_port = collector.free_port(collector.socket.SOCK_DGRAM)
        self.announce_port = collector.free_port(collector.socket.SOCK_DGRAM)
        self.web_port = collector.free_port()
        self.devices = devices(names)
        # What was sent to each device so far.
        self.upload = {d["ip"]: 0 for d in self.devices}
        self.download = {d["ip"]: 0 for d in self.devices}
        with open(os.path.join(self.folder, "vexal.ini"), "w", newline="") as out:
            out.write(collector.state_file(self.devices, ["192.168.1"], self.flow_port, self.announce_port))
        with open(os.path.join(self.folder, "vexal-extra.ini"), "w") as out:
            out.write("WebEnabled=1\nWebPort=%d\nWebAddress=127.0.0.1\nWebUser=admin\nWebPassword=geheim 1\n"
                      % self.web_port)
        self.url = "http://127.0.0.1:%d" % self.web_port
        self.arguments = ["--flow-port", str(self.flow_port), "--announce-port", str(self.announce_port)]
        self.program = self.start()

    def start(self):
        return collector.Program(BINARY, self.folder, self.arguments)

    def api(self, path):
        with urllib.request.urlopen(self.url + path, timeout=10) as answer:
            return json.loads(answer.read().decode())

    def all_devices(self):
        return {d["ip"]: d for d in self.api("/api/devices?count=1000")["devices"]}

    def send(self, packets):
        collector.export_with_softflowd(self.capture_folder, packets, self.flow_port)

    def send_to(self, index, upload_packets, download_packets, port):
        ip = self.devices[index]["ip"]
        self.send(collector.traffic(ip, "02:00:00:00:00:%d" % (10 + index), upload_packets, download_packets,
                                    PACKET, port))
        self.upload[ip] += upload_packets * PACKET
        self.download[ip] += download_packets * PACKET
        self.wait_until(lambda: self.all_devices()[ip]["download"] == self.download[ip])

    def wait_until(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if condition():
                    return
            except (urllib.error.URLError, ConnectionError):
                pass
            time.sleep(0.1)
        raise AssertionError("not reached within %d s; program log: %s" % (seconds, self.program.read_log()))

    def send_first_round(self):
        packets = []
        for i, device in enumerate(self.devices):
            packets += collector.traffic(device["ip"], "02:00:00:00:00:%d" % (10 + i), upload_packets(i),
                                         download_packets(i), PACKET, 40000 + i)
            self.upload[device["ip"]] += upload_packets(i) * PACKET
            self.download[device["ip"]] += download_packets(i) * PACKET
        self.send(packets)
        self.wait_until(lambda: all(d["download"] == self.download[ip] for ip, d in self.all_devices().items()))

    def restart(self):
        self.program.stop()
        self.program = self.start()

    def close(self):
        self.program.stop()
        shutil.rmtree(self.capture_folder, ignore_errors=True)


def add_earlier_hours(history_path, ip, rows):
    """Books earlier hours of a device into the history the program wrote, each a copy
    of the row it wrote for the device at the stop with another time and octets:
    rows is [(hours back, upload, download)]."""
    with sqlite3.connect(history_path) as db:
        written = db.execute("SELECT zeit, datum, device, porttraffic, mac, ip FROM traffic WHERE ip = ? "
                             "ORDER BY id DESC LIMIT 1", (ip,)).fetchone()
        assert written, "the program wrote no history row for %s" % ip
        zeit, datum, device, ports, mac, address = written
        base = time.mktime(time.strptime(datum + " " + zeit[:8], "%Y-%m-%d %H:%M:%S"))
        for back, upload, download in rows:
            stamp = time.localtime(base - back * 3600)
            db.execute("INSERT INTO traffic (zeit, datum, device, uloktets, dloktets, porttraffic, mac, ip) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       (time.strftime("%H:%M:%S", stamp), time.strftime("%Y-%m-%d", stamp), device, upload,
                        download, ports, mac, address))


class DevicePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site(HOSTILE)
        # A set-up that fails gets no tearDownClass: the program must not outlive it.
        try:
            cls.site.send_first_round()
            # The stop writes the history; earlier hours are booked beside it, and the
            # program started again reads them.
            cls.site.program.stop()
            add_earlier_hours(os.path.join(cls.site.folder, "vexal-history.sqlite"), "192.168.1.10",
                              [(2, 3 * MB, 5 * MB), (5, MB, 7 * MB), (30, 2 * MB, 11 * MB)])
            cls.site.program = cls.site.start()
            cls.downloads = tempfile.mkdtemp(prefix="vexal-downloads-")
            cls.driver = browser.start_chromium(downloads=cls.downloads)
        except BaseException:
            cls.site.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.site.close()

    def setUp(self):
        self.driver.get(self.site.url + "/")
        self.wait_for_rows(len(self.site.devices))

    def tearDown(self):
        self.assertIsNone(browser.alert_text(self.driver), "a script from a name ran")
        self.assertFalse(self.driver.execute_script("return document.title.includes('pwned')"))

    def wait_for(self, condition, seconds=20, what="the page"):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            result = condition()
            if result:
                return result
            time.sleep(0.05)
        self.fail("%s did not come within %d s" % (what, seconds))

    def rows(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#devices tbody tr')].map("
            "tr => [...tr.cells].map(td => td.textContent));")

    def wait_for_rows(self, count):
        return self.wait_for(lambda: len(self.rows()) == count and self.rows(), what="%d device rows" % count)

    def test_the_list_shows_every_device_with_its_totals_as_sent(self):
        by_ip = {row[1]: row for row in self.rows()}
        for device in self.site.devices:
            with self.subTest(device=device["ip"]):
                row = by_ip[device["ip"]]
                upload, download = self.site.upload[device["ip"]], self.site.download[device["ip"]]
                self.assertEqual(row[0], device["name"])
                self.assertEqual(row[3], device["mac"])
                self.assertEqual(row[4], device["interface"])
                self.assertEqual(row[8], german_mb(upload))
                self.assertEqual(row[9], german_mb(download))
                self.assertEqual(row[10], german_mb(upload + download))

    def test_names_from_the_lan_are_text_and_run_nothing(self):
        # No element came from a name, interface or MAC: the cells hold text and links only.
        made = self.driver.execute_script(
            "return document.querySelectorAll('#devices tbody :is(img, script, svg, iframe, b, s)').length")
        self.assertEqual(made, 0)
        for device in self.site.devices:
            with self.subTest(name=device["name"]):
                self.driver.get(self.site.url + "/device.html?ip=" + device["ip"])
                self.wait_for(lambda: self.driver.find_element(By.ID, "title").text == device["name"],
                              what="the device page of " + device["ip"])
                self.assertEqual(self.driver.title, "Vexal Capture – " + device["name"])
                facts = self.driver.execute_script(
                    "return [...document.querySelectorAll('#facts dd')].map(dd => dd.textContent)")
                self.assertIn(device["interface"], facts)
                self.assertIn(device["mac"], facts)
                self.assertIsNone(browser.alert_text(self.driver))

    def test_a_header_sorts_and_a_second_click_turns_the_order(self):
        header = self.driver.find_element(By.CSS_SELECTOR, 'th[data-sort="download"]')
        header.click()
        ascending = [d["ip"] for d in self.site.devices]
        self.wait_for(lambda: [row[1] for row in self.rows()] == ascending, what="the ascending order")
        header.click()
        self.wait_for(lambda: [row[1] for row in self.rows()] == ascending[::-1], what="the descending order")
        self.driver.find_element(By.CSS_SELECTOR, 'th[data-sort="upload"]').click()
        self.wait_for(lambda: [row[1] for row in self.rows()] == ascending, what="the order by upload")

    def test_the_filter_keeps_the_matching_devices(self):
        box = self.driver.find_element(By.ID, "filter")
        for text, expected in [("küche", ["192.168.1.10"]), ("wlan0", ["192.168.1.12"]),
                               ("<s>", ["192.168.1.13"]), ("02:00:00:00:00:14", ["192.168.1.14"]),
                               ("gibt es nicht", [])]:
            with self.subTest(filter=text):
                box.clear()
                box.send_keys(text)
                self.wait_for(lambda: sorted(row[1] for row in self.rows()) == expected,
                              what="the rows for %r" % text)
        box.clear()
        box.send_keys(" ")
        box.clear()
        self.wait_for_rows(len(self.site.devices))

    def test_new_traffic_shows_within_three_seconds_without_a_reload(self):
        self.driver.execute_script("window.vexalSamePage = true")
        self.site.send_to(4, 0, 32, 41000)
        after = self.site.download["192.168.1.14"]
        counted = time.monotonic()
        self.wait_for(lambda: any(row[1] == "192.168.1.14" and row[9] == german_mb(after) for row in self.rows()),
                      seconds=10, what="the new download")
        shown = time.monotonic() - counted
        print("new traffic shown %.2f s after the collector counted it" % shown, file=sys.stderr)
        self.assertLessEqual(shown, 3.0)
        self.assertTrue(self.driver.execute_script("return window.vexalSamePage === true"), "the page was reloaded")

    def test_the_device_page_draws_one_point_per_history_bucket(self):
        self.driver.get(self.site.url + "/device.html?ip=192.168.1.10")
        answer = self.site.api("/api/device?ip=192.168.1.10")
        charted = self.wait_for(lambda: self.driver.execute_script(
            "const chart = window.Chart && Chart.getChart(document.querySelector('[data-series=hours] canvas'));"
            "return chart && chart.data.datasets.map(set => set.data);"), what="the hourly chart")
        self.assertEqual(len(charted[0]), len(answer["hours"]))
        self.assertEqual(charted[0], [bucket["upload"] / MB for bucket in answer["hours"]])
        self.assertEqual(charted[1], [bucket["download"] / MB for bucket in answer["hours"]])
        # The rows the history holds, and only they, are points with traffic: three
        # booked by hand, and the hour of the first round.
        downloads = sorted(value for value in charted[1] if value > 0)
        self.assertEqual(downloads, sorted([5, 7, 11, download_packets(0) * PACKET / MB]))
        table = self.driver.execute_script(
            "return [...document.querySelectorAll('[data-series=hours] tbody tr')].map(tr => tr.cells[2].textContent)")
        self.assertEqual(table, [german_mb(b["download"]) for b in reversed(answer["hours"])], "newest first")
        daily = self.driver.execute_script(
            "return Chart.getChart(document.querySelector('[data-series=days] canvas')).data.datasets[1].data")
        self.assertEqual(len(daily), len(answer["days"]))
        self.assertAlmostEqual(sum(daily), (5 + 7 + 11) + download_packets(0) * PACKET / MB)

    def test_a_limit_is_set_only_after_the_login(self):
        limits = os.path.join(self.site.folder, "vexal-limits.ini")
        self.driver.get(self.site.url + "/device.html?ip=192.168.1.10")
        self.wait_for(lambda: self.driver.find_element(By.ID, "title").text == "Küche Laptop", what="the device")
        self.assertFalse(self.driver.find_element(By.ID, "limit-form").is_displayed())
        # Without a login the API refuses, even when asked from the page itself.
        status = self.driver.execute_async_script(
            "const done = arguments[0];"
            "fetch('/api/limit', {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'},"
            " body: 'mac=02:00:00:00:00:10&octets=1073741824'}).then(r => done(r.status));")
        self.assertEqual(status, 403)
        self.assertNotIn("02:00:00:00:00:10", read(limits))
        # A wrong password is said and changes nothing.
        login = self.driver.find_element(By.CSS_SELECTOR, "#login form")
        login.find_element(By.NAME, "user").send_keys("admin")
        login.find_element(By.NAME, "password").send_keys("falsch")
        login.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait_for(lambda: self.driver.find_element(By.CSS_SELECTOR, "#login .said").text, what="the refusal")
        self.assertFalse(self.driver.find_element(By.ID, "limit-form").is_displayed())
        password = login.find_element(By.NAME, "password")
        password.clear()
        password.send_keys("geheim 1")
        login.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        form = self.wait_for(lambda: self.driver.find_element(By.ID, "limit-form").is_displayed()
                             and self.driver.find_element(By.ID, "limit-form"), what="the limit form")
        form.find_element(By.NAME, "amount").send_keys("1")
        form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        self.wait_for(lambda: "02:00:00:00:00:10=1073741824" in read(limits),
                      what="the limit in vexal-limits.ini")
        self.wait_for(lambda: "von 1 GB" in self.driver.find_element(By.ID, "limit-use").text,
                      what="the limit on the page")
        self.driver.find_element(By.ID, "limit-remove").click()
        self.wait_for(lambda: "02:00:00:00:00:10=" not in read(limits), what="the limit removed")
        self.driver.find_element(By.CSS_SELECTOR, "#login .logout").click()
        self.wait_for(lambda: not self.driver.find_element(By.ID, "limit-form").is_displayed(), what="the logout")

    def test_the_csv_of_the_report_page_is_that_of_report(self):
        self.driver.get(self.site.url + "/report.html")
        link = self.wait_for(lambda: "from=" in (self.driver.find_element(By.ID, "csv").get_attribute("href") or "")
                             and self.driver.find_element(By.ID, "csv"), what="the report's links")
        form = self.driver.find_element(By.ID, "report")
        first = form.find_element(By.NAME, "from").get_attribute("value")
        last = form.find_element(By.NAME, "to").get_attribute("value")
        link.click()
        downloaded = browser.wait_for_file(self.downloads, ".csv")
        with open(downloaded, "rb") as page_csv:
            from_page = page_csv.read()
        self.assertEqual(from_page, self.site.program.report("--from", first, "--to", last, "--sum"))
        self.assertIn(b"192.168.1.10", from_page)
        shown = self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#rows tbody tr")),
                              what="the report's rows")
        self.assertEqual(shown, len(self.site.devices))


def screenshots(folder):
    """The device list and a device page at a desktop's and a phone's size."""
    site = Site(ORDINARY)
    try:
        site.send_first_round()
        site.program.stop()
        add_earlier_hours(os.path.join(site.folder, "vexal-history.sqlite"), "192.168.1.10",
                          [(back, (back % 5 + 1) * MB // 2, (back % 7 + 2) * MB)
                           for back in list(range(26, 48, 3)) + list(range(48, 24 * 40, 24))])
        site.program = site.start()
        with open(os.path.join(site.folder, "vexal-limits.ini"), "a") as limits:
            limits.write("02:00:00:00:00:10=%d\n02:00:00:00:00:13=%d\n" % (150 * MB, 1024 * MB))
        site.restart()
        for device in site.devices[:4]:
            collector.announce(site.announce_port, device["ip"], device["mac"], device["interface"])
        for width, height, suffix in [(1280, 800, ""), (390, 844, "-phone")]:
            driver = browser.start_chromium(width, height)
            # The window cannot be made as narrow as a phone: its screen is emulated.
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
            try:
                driver.get(site.url + "/")
                time.sleep(3)
                driver.save_screenshot(os.path.join(folder, "web-devices%s.png" % suffix))
                driver.get(site.url + "/device.html?ip=192.168.1.10")
                time.sleep(3)
                driver.save_screenshot(os.path.join(folder, "web-device%s.png" % suffix))
            finally:
                driver.quit()
    finally:
        site.close()


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--screenshots":
        BINARY = sys.argv[3]
        screenshots(sys.argv[2])
    else:
        BINARY = sys.argv.pop(1)
        unittest.main(verbosity=2)
