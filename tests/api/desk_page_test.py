#!/usr/bin/python3
"""The desk page of `zomvara api` in headless Chromium, driven by Selenium:
issue, read and cancel a card by keyboard, and a two-card batch through
its prompts; the page in Chinese for a Chinese browser. Keeps a screenshot.

  desk_page_test.py BUILD_DIR SCREENSHOT_PNG
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

build, screenshot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
tool = os.path.join(build, "cli", "zomvara")
sim = os.path.join(build, "encoder-sim", "zomvara-encoder-sim")
work = tempfile.mkdtemp(prefix="zv-desk-page.")
desk = os.path.join(work, "desk")
env = dict(os.environ, LC_ALL="C", LANGUAGE="", ZOMVARA_SYSTEM_DIR=os.path.join(desk, "system"),
           ZOMVARA_REGISTRY=os.path.join(desk, "registry.ini"))
children = []


def run(*args):
    return subprocess.run([tool, *args], cwd=desk, env=env, check=True, capture_output=True,
                          text=True).stdout


def control(command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(desk, "control"))
        s.sendall((command + "\n").encode())
        answer = s.recv(4096).decode()
        assert "ok" in answer.split(), (command, answer)


def wait_ready(process):
    """Blocks until the simulator says it is ready (after its device and its
    control socket exist), then drains its output so that it never stalls."""
    for line in process.stdout:
        if line.startswith("encoder on"):
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return
    raise AssertionError("the simulated encoder ended before it was ready")


def retype(driver, text, then):
    """Replaces the focused field's value by keyboard, then presses `then`."""
    field = driver.switch_to.active_element
    field.send_keys(Keys.CONTROL + "a")
    field.send_keys(text, then)


def browser(language):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1000,1000",
                     "--lang=" + language):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    subprocess.run([tool, "init", desk], env=env, check=True, capture_output=True)
    children.append(subprocess.Popen([sim, "--link", os.path.join(desk, "encoder"), "--mint", "--uid",
                                      "1A2B3C4D", "--no-stdin", "--control",
                                      os.path.join(desk, "control")],
                                     cwd=desk, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True))
    wait_ready(children[-1])
    ini = open(os.path.join(desk, "sys.ini")).read().splitlines()
    ini = ["COM3=" + os.path.join(desk, "encoder") if l.startswith("COM3=") else l for l in ini]
    open(os.path.join(desk, "sys.ini"), "w").write("\n".join(ini) + "\n")
    run("db", "add-room", "101", "1", "1", "1")
    token = json.loads(run("--json", "api", "token", "add", "front-desk"))["token"]
    api = subprocess.Popen([tool, "--json", "api", "--listen", "127.0.0.1:0"], cwd=desk, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    children.append(api)
    base = "http://" + json.loads(api.stdout.readline())["listening"]

    driver = browser("en-US")
    wait = WebDriverWait(driver, 30)
    result = lambda: driver.find_element(By.ID, "result").text
    try:
        driver.get(base + "/")
        # The page asks for the token once, with the focus in its field.
        wait.until(ready.visibility_of_element_located((By.ID, "token")))
        assert driver.switch_to.active_element.get_attribute("id") == "token"
        driver.switch_to.active_element.send_keys(token + Keys.ENTER)
        wait.until(ready.visibility_of_element_located((By.ID, "issue")))
        assert driver.execute_script("return sessionStorage.getItem('zomvara-token')") == token

        # Issue by keyboard: the focus is in Building; Tab to the next fields.
        focused = driver.switch_to.active_element
        assert focused.get_attribute("id") == "building", focused.get_attribute("id")
        retype(driver, "1", Keys.TAB)
        retype(driver, "2", Keys.TAB)
        retype(driver, "3", Keys.ENTER)
        wait.until(lambda d: "Issued" in result())
        assert result().startswith("Issued: 1-2-3 ") and "1A2B3C4D" in result(), result()

        driver.find_element(By.ID, "read").send_keys(Keys.ENTER)
        wait.until(lambda d: result().startswith("Read"))
        assert result().startswith("Read: 1-2-3 "), result()
        driver.find_element(By.ID, "cancel").send_keys(Keys.SPACE)
        wait.until(lambda d: result() == "Cancelled")
        driver.find_element(By.ID, "read").send_keys(Keys.ENTER)
        wait.until(lambda d: "blank" in result())

        # A two-card batch: each prompt takes the focus; Enter answers it.
        room = driver.find_element(By.ID, "batch-room")
        room.send_keys("101", Keys.TAB)
        retype(driver, "2", Keys.TAB)
        driver.switch_to.active_element.send_keys("Li", Keys.ENTER)
        wait.until(lambda d: "card 1 of 2" in d.find_element(By.ID, "prompt-text").text)
        driver.save_screenshot(screenshot)
        assert driver.switch_to.active_element.get_attribute("id") == "next"
        driver.switch_to.active_element.send_keys(Keys.ENTER)
        wait.until(lambda d: "card 2 of 2" in d.find_element(By.ID, "prompt-text").text)
        assert "Card 1 written" in result(), result()
        control("mint --uid 55667788")
        wait.until(lambda d: d.find_element(By.ID, "next").is_enabled())
        driver.switch_to.active_element.send_keys(Keys.ENTER)
        wait.until(lambda d: "Batch done" in result())
        assert result() == "Batch done: 2 of 2 written", result()
    finally:
        driver.quit()

    # A Chinese browser gets the page in Chinese.
    driver = browser("zh-CN")
    try:
        driver.get(base + "/")
        WebDriverWait(driver, 30).until(lambda d: d.title == "ZOMVARA 前台")
        assert driver.find_element(By.CSS_SELECTOR, "[data-t=login-button]").text == "使用此令牌"
    finally:
        driver.quit()
    rooms = subprocess.run(["curl", "-s", "-H", "Authorization: Bearer " + token,
                            base + "/v1/rooms/101/cards"], capture_output=True, text=True).stdout
    cards = json.loads(rooms)["cards"]
    assert len(cards) == 2 and all(c["operator"] == "front-desk" for c in cards), rooms
    print("the desk page issued, read and cancelled a card and ran a two-card batch")


try:
    main()
finally:
    for child in children:
        child.terminate()
        child.wait()
    subprocess.run(["rm", "-rf", work])
