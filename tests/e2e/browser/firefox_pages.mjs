// The K1 page and the fleet page in Debian's Firefox ESR, headless, driven over WebDriver BiDi by
// puppeteer-core (playwright-core drives only its own Firefox builds): both pages connected, as
// screenshots at a desktop's, a laptop's and a phone's size, and no script error.
//
// Runs inside the service's namespace of a test LAN that test_firefox_pages.py has set up. What
// the LAN holds comes in VELMO_BROWSER_CASE (JSON):
//   k1        [{addr, serial}] the K1 simulators, in address order
// Screenshots go to VELMO_ARTIFACTS_DIR as firefox-*.png. Each step prints "ok - <step>"; the
// first failure saves firefox-failure.png and ends the run with status 1.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

import { ARTIFACTS, stepRunner, until } from "./steps.mjs";

const BASE = process.env.VELMO_URL || "http://127.0.0.1:11101";
const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);
const SIZES = [["1920", 1920, 1080], ["1366", 1366, 768], ["phone", 390, 844]];

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-firefox-"));
const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: "/usr/bin/firefox-esr",
    headless: true,
    userDataDir: profile,
    defaultViewport: { width: 1920, height: 1080 },
});
const page = await browser.newPage();
const scriptErrors = [];
page.on("pageerror", (err) => scriptErrors.push(err.message));

const { step, finish } = stepRunner({
    page: () => page,
    screenshot: "firefox-failure.png",
    close: async () => {
        await browser.close().catch(() => {});
        fs.rmSync(profile, { recursive: true, force: true });
    },
});

const text = (selector) => page.$eval(selector, (e) => e.textContent);

async function screenshots(name) {
    for (const [size, width, height] of SIZES) {
        await page.setViewport({ width, height });
        // The terminals fit themselves to the new size a frame later.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await page.screenshot({ path: path.join(ARTIFACTS, `firefox-${name}-${size}.png`) });
    }
    await page.setViewport({ width: 1920, height: 1080 });
}

await step("Firefox: the K1 page logs in and shows the prompt", async () => {
    await page.goto(`${BASE}/K1/?ip=${CASE.k1[0].addr}`);
    await until("the console", async () => (await text("#state")) === "Connected");
    await until("the prompt", async () => (await text(".xterm-rows")).includes("Switch#"));
    await screenshots("console");
});

await step(`Firefox: the fleet page opens ${CASE.k1.length} consoles, all logged in`, async () => {
    await page.goto(`${BASE}/K1/fleet.html`);
    await until("the K1 list", async () => (await page.$$("#controllers input")).length === CASE.k1.length, 60000);
    await page.click("#select-all");
    await page.click("#open");
    await until("every console connected", async () =>
        (await page.$$(".console[data-state='live']")).length === CASE.k1.length, 30000);
    assert.match(await text("#summary"), new RegExp(`^${CASE.k1.length} consoles: ${CASE.k1.length} connected$`));
    await screenshots("fleet");
});

await step("Firefox: no script error", async () => {
    assert.deepEqual(scriptErrors, []);
});

await finish(0);
