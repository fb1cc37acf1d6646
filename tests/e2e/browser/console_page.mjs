// The list page and the K1 console page in a real browser, as a technician uses them.
//
// Runs inside the service's namespace of a test LAN that test_console_page.py has set up: Debian's
// chromium, driven by playwright-core, opens the service at 127.0.0.1:11101. What the LAN holds
// comes in VELMO_BROWSER_CASE (JSON):
//   rows      [{addr, code, label}]  every controller the list page must show
//   k1        address of the K1 whose console answers "CMD: done" and closes on "exit"
//   k1Record  the file where that simulator records every byte it receives on telnet
//   silent    address of a K1 whose console never answers
//   silentRecord  the file where that simulator records what it receives
//   refused   address of a controller without telnet
//   long      address of a K1 that answers every command with 6,000 lines, "row 1" to "row 6000"
// Screenshots go to VELMO_ARTIFACTS_DIR. Each step prints "ok - <step>"; the first failure
// saves failure.png, prints what the page showed and ends the run with status 1.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { launchChromium } from "./chromium.mjs";
import { ARTIFACTS, accessibilityProblems, reloadAndStay, stepRunner, terminalRows, until, watchScriptErrors } from "./steps.mjs";

const BASE = process.env.VELMO_URL || "http://127.0.0.1:11101";
const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);
const ANSWER_TIMEOUT_MS = 5000;

const { context, close, dialogs } = await launchChromium({
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
});
await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: BASE });
// Script errors on any page fail the run at its end.
const scriptErrors = watchScriptErrors(context);
let page = context.pages()[0] || await context.newPage();
const { step, finish } = stepRunner({
    page: () => page,
    screenshot: "failure.png",
    describe: async (p) => `page ${p.url()}:\n${await terminalText(p)}`,
    close,
});

// What the terminal shows (the visible rows), with the renderer's no-break spaces as spaces.
const terminalText = (p = page) => terminalRows(p);

function waitForTerminal(pattern, p = page, timeout) {
    return until(`${pattern} in the terminal`, async () => pattern.test(await terminalText(p)), timeout);
}

function waitForState(pattern, p = page, timeout) {
    return until(`state ${pattern}`, async () => {
        const text = await p.locator("#state").textContent();
        return pattern.test(text) ? text : null;
    }, timeout);
}

const recorded = () => fs.readFileSync(CASE.k1Record, "latin1");

function waitForRecorded(bytes) {
    return until(`${JSON.stringify(bytes)} at the controller`, async () => recorded().includes(bytes));
}

// ----- the list page

await step("the list page shows one row per controller with its label", async () => {
    await page.goto(`${BASE}/`);
    const rows = await until("every controller row", async () => {
        const found = await page.locator("div.row").evaluateAll((els) => els
            .filter((e) => e.querySelector(".col2"))
            .map((e) => ({
                addr: e.querySelector(".col2").textContent,
                label: e.querySelector(".col1").textContent.replace(/\u00a0/g, "").trim(),
                selectable: e.classList.contains("selectablerow"),
            }))
            .filter((r) => r.addr !== "IP Address"));
        return found.length >= CASE.rows.length ? found : null;
    });
    const byAddr = Object.fromEntries(rows.map((r) => [r.addr, r]));
    assert.equal(rows.length, CASE.rows.length, JSON.stringify(rows));
    for (const want of CASE.rows) {
        const row = byAddr[want.addr];
        assert.ok(row, `no row for ${want.addr}`);
        assert.equal(row.label, want.label, want.addr);
        assert.equal(row.selectable, want.code === "K1", want.addr);
    }
    await page.screenshot({ path: path.join(ARTIFACTS, "list-page.png") });
});

await step("the list page reloads itself 5 s after it has loaded, for a fresh survey", async () => {
    await page.goto(`${BASE}/`);
    const loadedAt = Date.now();
    const surveyed = page.waitForResponse((response) => new URL(response.url()).pathname === "/",
        { timeout: 20000 });
    await page.waitForEvent("load", { timeout: 30000 });
    const waited = Date.now() - loadedAt;
    assert.equal((await surveyed).status(), 200);
    // The timer starts at the load event; the reloaded page then waits for its survey.
    assert.ok(waited >= 4900 && waited < 20000, `reloaded after ${waited} ms`);
});

await step("a click on the K1 row opens its console page", async () => {
    const row = page.locator("div.selectablerow")
        .filter({ has: page.locator(".col2").getByText(CASE.k1, { exact: true }) });
    await row.click();
    await page.waitForURL(`${BASE}/K1/?ip=${CASE.k1}`);
    assert.match(await page.title(), new RegExp(CASE.k1.replace(/\./g, "\\.")));
});

// ----- the console

await step("the console comes up after the unattended login", async () => {
    await waitForState(/^Connected$/);
    await waitForTerminal(/Switch#/);
    const sent = recorded();
    assert.ok(sent.includes("Korvalen\r"), "the service logged in");
    assert.deepEqual(await accessibilityProblems(page), [], "axe-core, connected");
});

await step("leaving or reloading the page asks first while the console is connected", async () => {
    await reloadAndStay(page, dialogs);
    await waitForState(/^Connected$/);
    await page.locator(".xterm-helper-textarea").focus();
});

await step("a typed command, corrected with Backspace, reaches the controller as one line", async () => {
    await page.keyboard.type("show verz");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("sion");
    await waitForTerminal(/Switch#show version\s*$/m);
    assert.ok(!recorded().includes("show ver"), "nothing is sent before Enter");
    await page.keyboard.press("Enter");
    await waitForTerminal(/^show version: done$/m);
    await waitForRecorded("show version\r");
    assert.ok(!recorded().includes("verz"), "the rubbed-out letter was not sent");
});

await step("the up arrow recalls the earlier line", async () => {
    await page.keyboard.press("ArrowUp");
    await waitForTerminal(/Switch#show version\s*$/m);
    await page.keyboard.press("Enter");
    await until("a second answer", async () =>
        ((await terminalText()).match(/^show version: done$/gm) || []).length === 2);
});

await step("Ctrl+C goes out at once and drops the typed line", async () => {
    await page.keyboard.type("abc");
    await page.keyboard.press("Control+C");
    await waitForRecorded("\x03");
    await waitForTerminal(/abc\^C/);
    assert.ok(!recorded().includes("abc"));
});

await step("a multi-line paste goes out line by line, each with CR", async () => {
    await page.evaluate(() => navigator.clipboard.writeText("show clock\nshow users\n"));
    await page.keyboard.press("Control+Shift+V");
    await waitForRecorded("show clock\rshow users\r");
    await waitForTerminal(/^show users: done$/m);
});

// The middle of the first cell range where text stands on the screen.
async function screenPoint(text) {
    const at = await page.evaluate((wanted) => {
        const walker = document.createTreeWalker(document.querySelector(".xterm-rows"), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const i = node.data.replace(/\u00a0/g, " ").indexOf(wanted);
            if (i < 0) continue;
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + wanted.length);
            const box = range.getBoundingClientRect();
            return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
        }
        return null;
    }, text);
    assert.ok(at, `${JSON.stringify(text)} is not on the screen`);
    return at;
}

const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

await step("Ctrl+Shift+C copies the selection", async () => {
    await page.evaluate(() => navigator.clipboard.writeText(""));
    const at = await screenPoint("clock:");   // in the answer, not in the echoed line
    await page.mouse.dblclick(at.x, at.y);
    await page.keyboard.press("Control+Shift+C");
    assert.equal(await until("the clipboard", clipboard), "clock:");   // a word runs to the next blank
});

await step("right-click copies a selection, and pastes where there is none", async () => {
    await page.evaluate(() => navigator.clipboard.writeText(""));
    const at = await screenPoint("users:");
    await page.mouse.dblclick(at.x, at.y);
    await page.mouse.click(at.x, at.y, { button: "right" });
    assert.equal(await until("the clipboard", clipboard), "users:");
    await page.mouse.click(at.x, at.y, { button: "right" });
    await waitForTerminal(/Switch#users:\s*$/m);
    await page.keyboard.press("Control+U");
    await waitForTerminal(/Switch#\s*$/m);
    assert.ok(!recorded().includes("users:"), "a paste without a line end is not sent");
});

await step("raw mode sends every key at once", async () => {
    const before = recorded().length;
    await page.locator("#raw").check();
    await page.locator(".xterm-helper-textarea").focus();
    await page.keyboard.type("q");
    await until("the single key", async () => recorded().slice(before) === "q");
    await page.keyboard.press("Enter");
    await waitForTerminal(/^q: done$/m);
    await page.locator("#raw").uncheck();
    await page.locator(".xterm-helper-textarea").focus();
    await page.screenshot({ path: path.join(ARTIFACTS, "console-page.png") });
});

await step("the page reports the controller's close", async () => {
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await waitForState(/^Closed by the controller\.$/);
    await waitForTerminal(/Closed by the controller\. Press Enter to reconnect\./);
    assert.equal(await page.locator("#connect").textContent(), "Reconnect");
    assert.match(await page.title(), /\(ended\)/);
    assert.deepEqual(await accessibilityProblems(page), [], "axe-core, ended");
    await page.screenshot({ path: path.join(ARTIFACTS, "console-closed.png") });
});

await step("Reconnect reuses the terminal: the scrollback stays", async () => {
    await page.locator("#connect").click();
    await waitForState(/^Connected$/);
    await page.keyboard.type("show again");
    await page.keyboard.press("Enter");
    await waitForTerminal(/^show again: done$/m);
    const text = await terminalText();
    assert.match(text, /show version: done/);
    assert.match(text, /Closed by the controller/);
});

await step("the log file holds the session's text", async () => {
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#save").click()]);
    assert.match(download.suggestedFilename(), /^K1-192\.0\.2\.10-\d{8}-\d{6}\.log$/);
    const log = fs.readFileSync(await download.path(), "utf8");
    assert.match(log, /^show version: done\r$/m);
    assert.match(log, /^show again: done\r$/m);
    assert.match(log, /Closed by the controller/);
    assert.ok(await page.locator(".xterm-helper-textarea").evaluate((t) => document.activeElement === t),
              "the terminal has the focus again after Save log");
});

await step("keyboard only: Enter reconnects after the end, Shift+Tab reaches the tools", async () => {
    await page.locator(".xterm-helper-textarea").focus();
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await waitForState(/^Closed by the controller\.$/);
    await page.keyboard.press("Enter");
    await waitForState(/^Connected$/);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "connect", "Tab in line mode");
    await page.locator(".xterm-helper-textarea").focus();
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "save");
    const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
    assert.ok(download.suggestedFilename().endsWith(".log"));
});

// ----- sessions that end early

await step("no answer within 5 seconds is reported as such", async () => {
    await page.goto(`${BASE}/K1/?ip=${CASE.silent}`);
    await waitForState(/Waiting for the controller's console/);
    await page.waitForTimeout(500);   // the unattended login
    await page.keyboard.type("show x");
    await page.keyboard.press("Enter");
    const sentAt = Date.now();
    await waitForState(/^No answer within 5 seconds/, page, 12000);
    const waited = Date.now() - sentAt;
    assert.ok(waited > ANSWER_TIMEOUT_MS - 600 && waited < ANSWER_TIMEOUT_MS + 3000, `${waited} ms`);
});

await step("a raw key that gets no answer: the state names it, on one line, the note unbroken", async () => {
    // A narrow window: the state text is longer than its place, the note than a terminal row.
    await page.setViewportSize({ width: 700, height: 800 });
    // The key goes out once the service has logged in (the password reached the controller):
    // the service's 5 seconds start when the key reaches the controller.
    const logins = () => fs.readFileSync(CASE.silentRecord, "latin1").split("Korvalen\r").length;
    const before = logins();
    await page.goto(`${BASE}/K1/?ip=${CASE.silent}`);
    await waitForState(/Waiting for the controller's console/);
    await until("the unattended login", async () => logins() > before);
    const bar = () => page.locator(".bar").evaluate((b) => b.offsetHeight);
    const barBefore = await bar();
    await page.locator("#raw").check();
    await page.locator(".xterm-helper-textarea").focus();
    await page.keyboard.type("q");
    const said = 'No answer within 5 seconds to the key "q": the controller did not answer that input, ' +
                 "and the service ended the session.";
    await waitForState(new RegExp(`^${said.replace(/[.+]/g, "\\$&")}$`), page, 12000);
    const state = await page.locator("#state").evaluate((e) => ({
        title: e.title, name: e.getAttribute("aria-label"), cut: e.scrollWidth > e.clientWidth,
        oneLine: e.clientHeight < 2 * parseFloat(getComputedStyle(e).fontSize),
    }));
    assert.deepEqual(state, { title: said, name: said, cut: true, oneLine: true });
    assert.equal(await bar(), barBefore, "the tool bar keeps its place");
    // The note is broken between words: each of its long words stands whole on one row.
    await waitForTerminal(/reconnect\. --/);
    const rows = (await terminalText()).split("\n");
    for (const word of ["seconds", "controller", "answer", "service", "session.", "reconnect."]) {
        assert.ok(rows.some((r) => r.includes(word)), `${word} cut:\n${rows.join("\n")}`);
    }
    await page.screenshot({ path: path.join(ARTIFACTS, "console-no-answer.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
});

await step("a controller without telnet: could not connect; an ended console leaves without asking", async () => {
    await page.goto(`${BASE}/K1/?ip=${CASE.refused}`);
    await waitForState(/^Could not connect to the controller\.$/);
    await waitForTerminal(/Could not connect to the controller\./);
    const asked = dialogs.prompts.length;
    await page.goto(`${BASE}/K1/`);
    assert.equal(dialogs.prompts.length, asked);
});

await step("without an address the page says what is missing and opens no session", async () => {
    await waitForState(/^No controller given/);
    assert.equal(await page.locator("#connect").isDisabled(), true);
});

await step("a 6,000-line answer stays whole in the scrollback", async () => {
    await page.goto(`${BASE}/K1/?ip=${CASE.long}`);
    await waitForState(/^Connected$/);
    await page.keyboard.type("dump");
    await page.keyboard.press("Enter");
    await waitForTerminal(/^row 6000$/m);
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#save").click()]);
    const rows = fs.readFileSync(await download.path(), "utf8").match(/^row \d+\r$/gm) || [];
    assert.equal(rows.length, 6000);
    assert.equal(rows[0], "row 1\r");
});

// ----- a phone

await step("the console fits a phone screen", async () => {
    page = await context.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${BASE}/K1/?ip=${CASE.k1}`);
    await waitForState(/^Connected$/);
    await page.keyboard.type("show phone");
    await page.keyboard.press("Enter");
    await waitForTerminal(/^show phone: done$/m);
    const fits = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        width: window.innerWidth,
        terminal: document.querySelector(".xterm-screen").getBoundingClientRect().right,
        bottom: document.querySelector("#terminal").getBoundingClientRect().bottom,
        height: window.innerHeight,
    }));
    assert.ok(fits.scroll <= fits.width, JSON.stringify(fits));
    assert.ok(fits.terminal <= fits.width && fits.bottom <= fits.height, JSON.stringify(fits));
    await page.screenshot({ path: path.join(ARTIFACTS, "console-phone.png") });
});

await step("no page raised a script error", async () => {
    assert.deepEqual(scriptErrors, []);
});

await finish(0);
