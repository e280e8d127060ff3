"""Drives the check page in a headless chromium of a phone's size.

Arguments: page address, driver's certificate, expired certificate,
unlinked certificate, PIN, photo file, folder for the browser's profile.
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.support.wait import WebDriverWait


def click_and_wait(browser, element_id):
    """Clicks and waits until the next page has replaced this one and is loaded."""
    browser.execute_script("window.oldPage = true")
    browser.find_element(By.ID, element_id).click()
    # While the page changes, the browser may answer with an error: asked again.
    WebDriverWait(browser, 30, ignored_exceptions=(WebDriverException,)).until(
        lambda b: b.execute_script("return window.oldPage !== true && document.readyState === 'complete'"))


def sign_in(browser, certificate, pin):
    browser.find_element(By.ID, "certificate").clear()
    browser.find_element(By.ID, "certificate").send_keys(certificate)
    browser.find_element(By.ID, "pin").send_keys(pin)
    click_and_wait(browser, "signin")


def main():
    address, driver, expired, unlinked, pin, photo, profile = sys.argv[1:8]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=390,844",
                     "--user-data-dir=" + profile, "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("mobileEmulation", {"deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3}})
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        browser.get(address)
        first = browser.page_source
        assert "车辆牌照" in first, first
        assert len(first.encode("utf-8")) <= 100 * 1024, len(first)
        # The page fits the phone's width.
        width = browser.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
        assert width[1] == 390 and width[0] <= width[1], width

        for certificate, told in ((expired, "作业人员证已过期"), (unlinked, "未被授权驾驶此车辆")):
            sign_in(browser, certificate, pin)
            notice = browser.find_element(By.ID, "notice").text
            assert told in notice, notice

        sign_in(browser, driver, pin)
        fieldsets = browser.find_elements(By.TAG_NAME, "fieldset")
        assert len(fieldsets) > 1, browser.page_source
        for number in range(1, len(fieldsets) + 1):
            browser.find_element(By.ID, ("bad%d" if number == 1 else "ok%d") % number).click()
        browser.find_element(By.ID, "note1").send_keys("刹车偏软")
        browser.find_element(By.ID, "photo1").send_keys(photo)
        click_and_wait(browser, "submit")
        stored = browser.find_element(By.ID, "stored").text
        assert "已提交，时间" in stored, browser.page_source
        stop = browser.find_element(By.ID, "stop").text
        assert "禁止使用" in stop and "停用待修：制动" in stop, stop
        color = browser.find_element(By.ID, "stop").value_of_css_property("background-color")
        assert color in ("rgba(204, 0, 0, 1)", "rgb(204, 0, 0)"), color
    except Exception:
        # What the page's script said, for the failure's report.
        for entry in browser.get_log("browser"):
            print(entry)
        raise
    finally:
        browser.quit()
    print("ok")


if __name__ == "__main__":
    main()
