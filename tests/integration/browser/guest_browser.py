#!/usr/bin/python3
"""A guest in headless Chromium on the portal, on a phone's screen (390 CSS
pixels wide) and in the language of --lang: a user name of a script on an
account page is shown as text; --start (the internet) leads to the portal
page; its one-click login shows the result with a link on to --asked; with
--internet-text, that link loads the page; --status-page then shows the
time left, its log-out ends the session, and --start meets the portal
again. Each --form-page is looked at first. Every page must fit the screen: nothing wider than it, the card
clear of its edges, buttons as wide as the card. Each step is
screenshotted into --out and checked against what a guest should see; the
first step that does not show it ends the run with status 1 and its reason
on stderr."""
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
PHONE = {"width": 390, "height": 844, "pixelRatio": 1.0}

# What the pages say, in each language the guest may ask for.
TEXTS = {
    "en": {"html-lang": "en", "onekey": "One-click access", "logged-in": "You are logged in.",
           "online": "This device is online.", "logged-out": "You are logged out."},
    "zh-CN": {"html-lang": "zh-CN", "onekey": "一键上网", "logged-in": "您已登录。",
              "online": "本设备已连接网络。", "logged-out": "您已退出登录。"},
}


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


# The page's layout as the phone shows it: widths and the card's and buttons' edges.
LAYOUT = """
const main = document.querySelector('main');
const card = main ? main.getBoundingClientRect() : null;
const style = main ? getComputedStyle(main) : null;
const inner = card ? card.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) : 0;
return {
  viewport: window.innerWidth,
  scroll: document.documentElement.scrollWidth,
  left: card ? card.left : -1,
  right: card ? window.innerWidth - card.right : -1,
  inner: inner,
  buttons: Array.from(document.querySelectorAll('main button')).map(b => b.getBoundingClientRect().width),
};
"""


def fits_the_phone(d):
    """The page fits a 390 px screen: no sideways scrolling, the card off the edges, buttons full width."""
    m = d.execute_script(LAYOUT)
    expect(m["viewport"] == PHONE["width"], "the screen is %s px wide, not %s" % (m["viewport"], PHONE["width"]))
    expect(m["scroll"] <= m["viewport"], "the page is %s px wide on a %s px screen" % (m["scroll"], m["viewport"]))
    expect(m["left"] >= 8 and m["right"] >= 8, "the card touches the edges (%s px, %s px)" % (m["left"], m["right"]))
    for w in m["buttons"]:
        expect(abs(w - m["inner"]) <= 1, "a button is %s px wide in a card of %s px" % (w, m["inner"]))


def run(g, args):
    d = g.driver
    say = TEXTS[args.lang]

    def in_language():
        lang = d.execute_script("return document.documentElement.lang")
        expect(lang == say["html-lang"], "the page's language is %r, not %r" % (lang, say["html-lang"]))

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
        in_language()
        fits_the_phone(d)

    def at_portal(url):
        d.get(url)
        form = g.wait_for("onekey-form")
        expect(d.current_url.startswith(args.portal_page), "not the portal page")
        return form

    def portal_page():
        form = at_portal(args.start)
        if args.title:
            h1 = d.find_element(By.TAG_NAME, "h1").text
            expect(h1 == args.title, "the heading is %r, not the portal's %r" % (h1, args.title))
        if args.welcome:
            w = g.wait_for("welcome").text
            expect(w == args.welcome, "the welcome text is %r, not %r" % (w, args.welcome))
        expect(say["onekey"] in form.text, "the form does not say %r: %r" % (say["onekey"], form.text))
        in_language()
        fits_the_phone(d)

    def submit(button, words):
        """Clicks `button`; its page must say `words` as a success."""
        d.find_element(By.ID, button).click()
        r = g.result("ok")
        expect(r.text == words, "%s: the result says %r, not %r" % (button, r.text, words))

    def one_click_login():
        submit("onekey-submit", say["logged-in"])
        href = g.wait_for("continue").get_attribute("href")
        expect(href and href.startswith(args.asked), "continue goes to %r, not %r" % (href, args.asked))
        expect(":80/" not in href, "the link names the default port: %r" % href)
        fits_the_phone(d)

    def internet_page():
        d.find_element(By.ID, "continue").click()
        WebDriverWait(d, STEP_TIMEOUT).until(
            lambda drv: args.internet_text in drv.find_element(By.TAG_NAME, "body").text)

    def status_page():
        d.get(args.status_page)
        state = g.wait_for("state")
        expect(state.text == say["online"], "the status page says %r" % state.text)
        left = d.find_element(By.ID, "time-left").text
        expect(any(ch.isdigit() for ch in left), "no time left shown: %r" % left)
        in_language()
        fits_the_phone(d)

    def log_out():
        submit("logout-submit", say["logged-out"])
        expect(not d.find_elements(By.ID, "logout-form"), "still a log-out form")
        fits_the_phone(d)

    def portal_again():
        at_portal(args.start + "?after-logout")

    def form_page(url, form):
        d.get(url)
        g.wait_for(form)
        in_language()
        fits_the_phone(d)

    for spec in args.form_page:
        kind, url = spec.split("=", 1)
        g.step(kind + "-page", lambda: form_page(url, kind + "-form"))
    g.step("escaped-user-name", escaped_user_name)
    g.step("portal-page", portal_page)
    g.step("login-result", one_click_login)
    if args.internet_text:
        g.step("internet-page", internet_page)
    if args.status_page:
        g.step("status-page", status_page)
        g.step("logged-out", log_out)
        g.step("portal-again", portal_again)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--start", required=True, help="the first URL the guest opens (the portal page or the internet)")
    p.add_argument("--portal-page", required=True, help="where --start must lead (the page's URL up to its query)")
    p.add_argument("--asked", required=True, help="the URL the continue link must lead to")
    p.add_argument("--account-page", required=True, help="an account portal's page, for the escaping step")
    p.add_argument("--internet-text", default="", help="text the asked page shows once the guest is online")
    p.add_argument("--status-page", default="", help="the status page, whose log-out then ends the session")
    p.add_argument("--lang", default="en", choices=sorted(TEXTS), help="the browser's language")
    p.add_argument("--form-page", action="append", default=[], metavar="KIND=URL",
                   help="a login page whose form of KIND (account, sms, email) must fit the phone; repeated")
    p.add_argument("--title", default="", help="the portal page's heading")
    p.add_argument("--welcome", default="", help="the portal page's welcome text")
    p.add_argument("--out", required=True, help="folder of the screenshots")
    p.add_argument("--tmp", default=None, help="folder for the browser's profile (removed)")
    args = p.parse_args()

    os.makedirs(args.out, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="chromium-", dir=args.tmp)
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--no-first-run", "--disable-background-networking", "--disable-extensions",
              "--disable-component-update", "--lang=" + args.lang,
              # The guest asked for http: no https attempt before it.
              "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable", "--user-data-dir=" + profile):
        opts.add_argument(a)
    # A phone's screen, at one device pixel a CSS pixel: the screenshots are 390 px wide.
    opts.add_experimental_option("mobileEmulation", {"deviceMetrics": PHONE})
    opts.add_experimental_option("prefs", {"intl.accept_languages": args.lang})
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
