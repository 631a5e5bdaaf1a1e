"""The web UI in headless Chromium against the demo's simulated NetworkManager:
the list, the rescan button and the connect form."""
import os
import shutil
import sys

import pytest

from quillon_service import SOURCE_DIR, nm, service  # noqa: F401 (fixtures)

sys.path.insert(0, str(SOURCE_DIR / "scripts"))
import demo_network  # noqa: E402

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.chrome.service import Service as ChromeService  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support import expected_conditions as EC  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
pytestmark = [
    pytest.mark.skipif(not (CHROMIUM and DRIVER), reason="needs chromium and chromium-driver"),
    pytest.mark.native_only(reason="the page behaves alike whatever the service's architecture; "
                                   "the native run covers it"),
]

WIRELESS = "org.freedesktop.NetworkManager.Device.Wireless"


@pytest.fixture
def browser(tmp_path):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=600,900", f"--user-data-dir={tmp_path / 'profile'}"):
        options.add_argument(flag)
    service = ChromeService(executable_path=DRIVER, log_path=str(tmp_path / "chromedriver.log"))
    driver = webdriver.Chrome(options=options, service=service)
    try:
        yield driver
    finally:
        driver.quit()  # ends chromium and stops chromedriver by its pid


def shown_networks(driver):
    items = driver.find_elements(By.CSS_SELECTOR, "#networks li")
    return [(i.find_element(By.CLASS_NAME, "ssid").text,
             len(i.find_elements(By.CSS_SELECTOR, ".signal span.on"))) for i in items]


def test_lists_rescans_and_sends_the_connect_form(nm, service, browser, tmp_path):
    devices = demo_network.populate(nm)
    svc = service(webui=SOURCE_DIR / "webui").start()
    wait = WebDriverWait(browser, 20)

    browser.get(f"http://127.0.0.1:{svc.port}/")
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#networks li")) == 6)
    # One entry per SSID, the strongest, strongest first, with its bars.
    assert shown_networks(browser) == [
        ("Neighbour 5G", 4), ("HomeNet", 3), ("Café Wi-Fi ☕", 3), ("Office", 2),
        ("homenet", 1), ("far-away", 1)]

    before = len(nm.calls(devices[0], "RequestScan"))
    browser.find_element(By.ID, "rescan").click()
    wait.until(lambda d: len(nm.calls(devices[0], "RequestScan")) > before)
    wait.until(EC.element_to_be_clickable((By.ID, "rescan")))

    # Picking from the list fills the SSID; the rest is typed.
    next(i for i in browser.find_elements(By.CSS_SELECTOR, "#networks li button")
         if i.find_element(By.CLASS_NAME, "ssid").text == "Café Wi-Fi ☕").click()
    assert browser.find_element(By.ID, "ssid").get_attribute("value") == "Café Wi-Fi ☕"
    browser.find_element(By.ID, "psk").send_keys("espresso-pass")
    browser.find_element(By.ID, "token").send_keys("token-42")
    browser.find_element(By.ID, "submit").click()
    wait.until(EC.text_to_be_present_in_element((By.ID, "connect-status"), "was sent"))
    shot = os.environ.get("QUILLON_SCREENSHOT")  # a picture to look at by hand
    if shot:
        browser.save_screenshot(shot)

    [(settings, device, _)] = nm.calls(demo_network.MANAGER, "AddAndActivateConnection")
    assert device == devices[0]
    assert bytes(settings["802-11-wireless"]["ssid"]).decode() == "Café Wi-Fi ☕"
    assert settings["802-11-wireless-security"]["psk"] == "espresso-pass"
    assert svc.token_file.read_text() == "token-42"


def test_equal_strengths_are_shown_by_name(nm, service, browser):
    dev = nm.add_wifi_device("wlan0", "wlan0")
    # "\U0001F4F6" sorts after "\uFF21" by code point (and by UTF-8 bytes),
    # but before it in UTF-16 units.
    for name, ssid, strength in [("b", "b", 50), ("emoji", "\U0001F4F6", 50), ("wide", "\uFF21", 50),
                                 ("a", "a", 50), ("B", "B", 50), ("z", "z", 70), ("y", "y", 10)]:
        nm.add_access_point(dev, name, ssid, strength)
    svc = service(webui=SOURCE_DIR / "webui").start()
    browser.get(f"http://127.0.0.1:{svc.port}/")
    WebDriverWait(browser, 20).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#networks li")) == 7)
    assert [name for name, _ in shown_networks(browser)] == [
        "z", "B", "a", "b", "\uFF21", "\U0001F4F6", "y"]


def test_ssids_are_text_never_markup(nm, service, browser):
    dev = nm.add_wifi_device("wlan0", "wlan0")
    nm.add_access_point(dev, "evil", '<img src=x onerror="document.title=\'owned\'">', 50)
    svc = service(webui=SOURCE_DIR / "webui").start()
    browser.get(f"http://127.0.0.1:{svc.port}/")
    WebDriverWait(browser, 20).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "#networks li .ssid"))
    assert browser.find_element(By.CSS_SELECTOR, "#networks li .ssid").text.startswith("<img")
    assert browser.find_elements(By.CSS_SELECTOR, "#networks img") == []
    assert browser.title != "owned"
