#!/usr/bin/python3
"""A guest in headless Chromium on the portal: a user name of a script on an
account page is shown as text; --start (the internet) leads to the portal
page; its one-click login shows the result with a link on to --asked; with
--internet-text, that link loads the page. Each step is screenshotted into
--out and checked against what a guest should see; the first step that does
not show it ends the run with status 1 and its reason on stderr."""
import argparse
import os
import sys
import tempfile
import shutil

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

STEP_TIMEOUT = 10
XSS = "<script>window.pwned=1</script>"


class StepFailed(Exception):
    pass


class Guest:
    def __init__(self, driver, out):
        self.driver = driver
        self.out = out
        self.steps = 0

    def step(self, name, check):
        """Runs `check`; a screenshot of what the guest sees, whatever the outcome."""
        self.steps += 1
        shot = os.path.join(self.out, "%02d-%s.png" % (self.steps, name))
        try:
            check()
        except (WebDriverException, StepFailed, AssertionError) as e:
            self.driver.save_screenshot(shot)
            raise StepFailed("step %s: %s (at %s)" % (name, e, self.driver.current_url)) from None
        self.driver.save_screenshot(shot)
        print("step %s: ok" % name, flush=True)

    def wait_for(self, element_id):
        return WebDriverWait(self.driver, STEP_TIMEOUT).until(
            EC.presence_of_element_located((By.ID, element_id)))

    def result(self, expected_class):
        r = self.wait_for("result")
        cls = r.get_attribute("class")
        if cls != expected_class:
            raise StepFailed("result is %r (%s), not %r" % (cls, r.text, expected_class))
        return r


def expect(cond, what):
    if not cond:
        raise StepFailed(what)


def run(g, args):
    d = g.driver

    def escaped_user_name():
        d.get(args.account_page)
        g.wait_for("account-form")
        d.find_element(By.NAME, "user").send_keys(XSS)
        d.find_element(By.NAME, "password").send_keys("not the password")
        d.find_element(By.ID, "account-submit").click()
        r = g.result("failed")
        expect(XSS in r.text, "the user name is not shown as text: %r" % r.text)
        expect(d.execute_script("return window.pwned === undefined"), "the typed script ran")
        expect(not d.find_elements(By.XPATH, "//script"), "the page holds a script element")

    def portal_page():
        d.get(args.start)
        g.wait_for("onekey-form")
        expect(d.current_url.startswith(args.portal_page), "not the portal page")

    def one_click_login():
        d.find_element(By.ID, "onekey-submit").click()
        g.result("ok")
        href = g.wait_for("continue").get_attribute("href")
        expect(href and href.startswith(args.asked), "continue goes to %r, not %r" % (href, args.asked))

    def internet_page():
        d.find_element(By.ID, "continue").click()
        WebDriverWait(d, STEP_TIMEOUT).until(
            lambda drv: args.internet_text in drv.find_element(By.TAG_NAME, "body").text)

    g.step("escaped-user-name", escaped_user_name)
    g.step("portal-page", portal_page)
    g.step("login-result", one_click_login)
    if args.internet_text:
        g.step("internet-page", internet_page)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--start", required=True, help="the first URL the guest opens (the portal page or the internet)")
    p.add_argument("--portal-page", required=True, help="where --start must lead (the page's URL up to its query)")
    p.add_argument("--asked", required=True, help="the URL the continue link must lead to")
    p.add_argument("--account-page", required=True, help="an account portal's page, for the escaping step")
    p.add_argument("--internet-text", default="", help="text the asked page shows once the guest is online")
    p.add_argument("--out", required=True, help="folder of the screenshots")
    p.add_argument("--tmp", default=None, help="folder for the browser's profile (removed)")
    args = p.parse_args()

    os.makedirs(args.out, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="chromium-", dir=args.tmp)
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--no-first-run", "--disable-background-networking", "--disable-extensions",
              "--disable-component-update", "--window-size=800,900",
              # The guest asked for http: no https attempt before it.
              "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable", "--user-data-dir=" + profile):
        opts.add_argument(a)
    service = Service("/usr/bin/chromedriver", log_path=os.path.join(args.out, "chromedriver.log"))
    driver = None
    try:
        driver = webdriver.Chrome(service=service, options=opts)
        driver.set_page_load_timeout(STEP_TIMEOUT)
        g = Guest(driver, args.out)
        run(g, args)
        return 0
    except StepFailed as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.quit()
        service.stop()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
