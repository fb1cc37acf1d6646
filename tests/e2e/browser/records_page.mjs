// The records page in chromium, as an auditor uses it: the list with a recorded session, the
// filters, and the replay with asciinema-player (the console text shown) and its text search.
//
// Runs inside a client host of a test LAN that test_records_browser.py has set up. What the LAN
// holds comes in VELMO_BROWSER_CASE (JSON):
//   url        the records page's URL
//   user       [name, password] of an auditor
//   record     the file name of the recorded session
//   controller the session's controller address
//   shown      a text the session's console showed
// Each step prints "ok - <step>"; the first failure saves records-failure.png and ends the run
// with status 1.
import assert from "node:assert/strict";
import path from "node:path";

import { launchChromium } from "./chromium.mjs";
import { ARTIFACTS, stepRunner, until } from "./steps.mjs";

const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);
const [username, password] = CASE.user;

const browser = await launchChromium({
    viewport: { width: 1280, height: 900 },
    httpCredentials: { username, password },
});
const page = browser.context.pages()[0] || await browser.context.newPage();
const errors = [];
page.on("pageerror", (err) => errors.push(err.message));

const { step, finish } = stepRunner({
    page: () => page,
    screenshot: "records-failure.png",
    fullPage: true,
    check: async () => assert.deepEqual(errors, []),
    close: () => browser.close(),
});

const row = () => page.locator("#records tbody tr", { hasText: CASE.controller })
    .filter({ has: page.locator(`a[href="/records/${CASE.record}"]`) });

await step("the list shows the session, its start in the browser's time", async () => {
    await page.goto(CASE.url);
    await row().waitFor();
    const time = row().locator("time");
    await until("the start in the browser's time",
                async () => (await time.getAttribute("title") || "").startsWith("service time: "));
    await page.screenshot({ path: path.join(ARTIFACTS, "records-list.png"), fullPage: true });
});

await step("the filters keep and drop it", async () => {
    await page.fill("input[name=controller]", "192.0.2.99");
    await Promise.all([page.waitForNavigation(), page.click("form.filters button[type=submit]")]);
    assert.equal(await page.textContent("#count"), "No records match.");
    await page.fill("input[name=controller]", CASE.controller);
    await Promise.all([page.waitForNavigation(), page.click("form.filters button[type=submit]")]);
    assert.ok(page.url().includes(`controller=${CASE.controller}`), page.url());
    await row().waitFor();
});

await step("replay shows the console text", async () => {
    await row().locator("button.replay").click();
    await page.locator("#replay").waitFor();
    assert.equal(await page.textContent("#replay-name"), CASE.record);
    await until("the console text in the player",
                async () => (await page.locator("#player .ap-term").innerText()).includes(CASE.shown));
    await page.screenshot({ path: path.join(ARTIFACTS, "records-replay.png"), fullPage: true });
});

await step("the search finds the text and seeks to it", async () => {
    await page.fill("#search-text", CASE.shown);
    await page.click("#search button[type=submit]");
    await until("a hit", async () => /^found at \d+:\d\d$/.test(await page.textContent("#search-status")));
    await page.fill("#search-text", "no such text anywhere");
    await page.click("#search button[type=submit]");
    await until("no hit", async () => (await page.textContent("#search-status")) === "not found");
});

await step("a speed change keeps the player", async () => {
    await page.selectOption("#speed", "2");
    await until("the player again",
                async () => (await page.locator("#player .ap-term").count()) === 1);
});

await finish(0);
