// The fleet page in a real browser: many K1 consoles at once, one input line for all of them.
//
// Runs inside the service's namespace of a test LAN that test_fleet_page.py has set up, like
// console_page.mjs. What the LAN holds comes in VELMO_BROWSER_CASE (JSON):
//   mode      "fleet": the page's features, step by step; "sixteen": sixteen consoles on a
//             full-HD screen, the time from one line typed once to its answer in every open
//             console, printed as "figure ..." lines, and screenshots at other sizes
//   k1        [{addr, serial, record}] the K1 simulators, in address order; record is the file
//             where a simulator records every byte it receives on telnet. In "fleet" mode the
//             first three close on "exit", the second answers with 60 more rows, the fourth is
//             listed but left unselected
//   others    addresses of the controllers of other types (in "fleet" mode)
// Screenshots go to VELMO_ARTIFACTS_DIR. Each step prints "ok - <step>"; the first failure saves
// fleet-failure.png and ends the run with status 1.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { launchChromium } from "./chromium.mjs";
import { ARTIFACTS, accessibilityProblems, reloadAndStay, stepRunner, terminalRows, until, watchScriptErrors } from "./steps.mjs";

const BASE = process.env.VELMO_URL || "http://127.0.0.1:11101";
const CASE = JSON.parse(process.env.VELMO_BROWSER_CASE);

// A full-HD screen: the grid fills it, sixteen consoles all on the screen at once (xterm.js
// draws no rows for a terminal that is out of sight, and the figure is about what the
// technician sees).
const { context, close, dialogs } = await launchChromium({
    viewport: { width: 1920, height: 1080 },
    acceptDownloads: true,
});
const scriptErrors = watchScriptErrors(context);
let page = context.pages()[0] || await context.newPage();
const { step, finish } = stepRunner({
    page: () => page,
    screenshot: "fleet-failure.png",
    fullPage: true,
    close,
});

const panel = (addr) => page.locator(`.console[data-addr="${addr}"]`);

// What one console's terminal shows (its visible rows), with no-break spaces as spaces.
const terminalText = (addr) => terminalRows(panel(addr));

function waitForTerminal(addr, pattern) {
    return until(`${pattern} in ${addr}'s terminal`, async () => pattern.test(await terminalText(addr)));
}

function waitForState(addr, pattern) {
    return until(`state ${pattern} of ${addr}`, async () =>
        pattern.test(await panel(addr).locator(".console-state").textContent()));
}

const recorded = (sim) => fs.readFileSync(sim.record, "latin1");

function waitForRecorded(sim, bytes) {
    return until(`${JSON.stringify(bytes)} at ${sim.addr}`, async () => recorded(sim).includes(bytes));
}

const summary = () => page.locator("#summary").textContent();

function waitForSummary(pattern, timeout) {
    return until(`the summary ${pattern}`, async () => pattern.test(await summary()), timeout);
}

// The fleet page with its list read, every controller selected but the addresses in skip, and
// their consoles open and logged in.
async function openFleet(skip = []) {
    await page.goto(`${BASE}/K1/fleet.html`);
    // The list comes from a survey, which takes seconds more on a busy machine.
    await until("the K1 list", async () => (await page.locator("#controllers input").count()) > 0,
        60000);
    await page.locator("#select-all").click();
    for (const addr of skip) await page.locator(`#controllers input[value="${addr}"]`).uncheck();
    await page.locator("#open").click();
    const opened = CASE.k1.filter((sim) => !skip.includes(sim.addr));
    for (const sim of opened) await waitForState(sim.addr, /^Connected$/);
    return opened;
}

// Every console's terminal: where it is on the screen and its size in characters (the renderer
// sizes its screen to whole cells).
function terminalSizes() {
    return page.locator(".console").evaluateAll((panels) => panels.filter((p) => p.offsetParent).map((p) => {
        const screen = p.querySelector(".xterm-screen").getBoundingClientRect();
        const measure = p.querySelector(".xterm-char-measure-element");
        const cell = measure.getBoundingClientRect().width / measure.textContent.length;
        const box = p.getBoundingClientRect();
        return {
            addr: p.dataset.addr,
            cols: Math.round(screen.width / cell),
            rows: p.querySelectorAll(".xterm-rows > div").length,
            onScreen: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
        };
    }));
}

// The common line: typed once, sent with Enter.
async function typeToAll(line) {
    await page.locator("#all-line").fill(line);
    await page.locator("#all-line").press("Enter");
}

async function fleetSteps() {
    const [first, second, third, unselected] = CASE.k1;
    const three = [first, second, third];

    await step("the K1 console page's tool bar leads to the fleet page", async () => {
        await page.goto(`${BASE}/K1/?ip=${first.addr}`);
        await page.locator("#fleet").click();
        await page.waitForURL(`${BASE}/K1/fleet.html`);
    });

    await step("the fleet page lists the K1 controllers only, none ticked on a first visit", async () => {
        const items = await until("the K1 list", async () => {
            const found = await page.locator("#controllers label").evaluateAll((labels) => labels.map((l) => ({
                addr: l.querySelector(".addr").textContent,
                serial: l.querySelector(".serial").textContent,
                checked: l.querySelector("input").checked,
            })));
            return found.length ? found : null;
        }, 60000);
        assert.deepEqual(items.map((i) => i.addr), CASE.k1.map((sim) => sim.addr));
        assert.deepEqual(items.map((i) => i.serial), CASE.k1.map((sim) => sim.serial));
        assert.ok(items.every((i) => !i.checked));
        const text = await page.locator("#controllers").textContent();
        for (const other of CASE.others) assert.ok(!text.includes(other), other);
        assert.match(await page.locator("#list-state").textContent(), /^4 K1 controllers found\.$/);
    });

    await step("Select none and Select all set every check box", async () => {
        const boxes = page.locator("#controllers input");
        await page.locator("#select-none").click();
        assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.checked)), [false, false, false, false]);
        await page.locator("#select-all").click();
        assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.checked)), [true, true, true, true]);
    });

    await step("three selected controllers get three consoles in address order; the list folds away", async () => {
        // Ticked out of order: the grid is in address order all the same.
        await page.locator("#select-none").click();
        for (const sim of [third, first, second]) {
            await page.locator(`#controllers input[value="${sim.addr}"]`).check();
        }
        await page.locator("#open").click();
        assert.deepEqual(await page.locator(".console").evaluateAll((p) => p.map((x) => x.dataset.addr)),
                         three.map((sim) => sim.addr));
        for (const sim of three) {
            await waitForState(sim.addr, /^Connected$/);
            await waitForTerminal(sim.addr, /Switch#/);
        }
        await waitForSummary(/^3 consoles: 3 connected$/);
        assert.equal(await page.evaluate(() => document.activeElement.id), "all-line");
        assert.equal(await page.locator("#picker").isHidden(), true);
        const toggle = page.locator("#picker-toggle");
        assert.equal(await toggle.getAttribute("aria-expanded"), "false");
        assert.equal(await toggle.textContent(), "Choose controllers (3 open)");
        await toggle.click();
        assert.equal(await page.locator("#picker").isVisible(), true);
        assert.deepEqual(await page.locator("#controllers input").evaluateAll((b) => b.map((x) => x.checked)),
                         [true, true, true, false]);
        await toggle.click();
        assert.equal(await page.locator("#picker").isHidden(), true);
        assert.deepEqual(await accessibilityProblems(page), [], "axe-core, connected");
    });

    await step("a console's title opens its page in a new tab, and the fleet's sessions stay", async () => {
        const title = panel(second.addr).locator(".console-title");
        assert.equal(await title.getAttribute("target"), "_blank");
        const [tab] = await Promise.all([context.waitForEvent("page"), title.click()]);
        await tab.waitForURL(`${BASE}/K1/?ip=${second.addr}`);
        await until("the new tab's console", async () => (await tab.locator("#state").textContent()) === "Connected");
        await tab.close();
        assert.equal(page.url(), `${BASE}/K1/fleet.html`);
        for (const sim of three) await waitForState(sim.addr, /^Connected$/);
    });

    await step("leaving or reloading the page asks first while consoles are connected", async () => {
        await reloadAndStay(page, dialogs);
        // The technician chose to stay: every session goes on.
        await typeToAll("show stay");
        for (const sim of three) await waitForRecorded(sim, "show stay\r");
        await waitForSummary(/^3 consoles: 3 connected$/);
    });

    await step("one line typed once in the common input reaches every open console", async () => {
        await typeToAll("show fleet");
        for (const sim of three) await waitForRecorded(sim, "show fleet\r");
        for (const sim of [first, third]) await waitForTerminal(sim.addr, /^Switch#show fleet\s*\n\s*show fleet: done/m);
        assert.equal(recorded(unselected), "", "the unselected controller got no session");
        assert.equal(await page.locator("#send-state").textContent(), '"show fleet" sent to 3 consoles.');
        assert.equal(await page.locator("#all-line").inputValue(), "");
    });

    await step("Ctrl+C in the common input goes to every console", async () => {
        await page.locator("#all-line").press("Control+C");
        for (const sim of three) await waitForRecorded(sim, "show fleet\r\x03");
        await waitForTerminal(first.addr, /\^C/);
        // The simulators answer lines only: a line now keeps the sessions inside the 5 s rule.
        await typeToAll("show more");
        for (const sim of three) await waitForRecorded(sim, "\x03show more\r");
        await waitForTerminal(first.addr, /show more: done/);
    });

    await step("Ctrl+C to all that no controller answers: the states say so, Reconnect ended brings all back", async () => {
        // Three columns: narrower consoles than the state's longest text.
        await page.locator("#columns").selectOption("3");
        const barHeight = () => panel(first.addr).locator(".console-bar").evaluate((b) => b.offsetHeight);
        const before = await barHeight();
        await page.locator("#all-ctrl-c").click();
        for (const sim of three) await waitForRecorded(sim, "show more\r\x03");
        // The simulators do not answer Ctrl+C: the service's 5-second rule ends every session.
        const said = "No answer within 5 seconds to Ctrl+C: the controller did not answer that input, " +
                     "and the service ended the session.";
        for (const sim of three) await waitForState(sim.addr, new RegExp(`^${said.replace(/[.+]/g, "\\$&")}$`));
        await waitForSummary(/^3 consoles: 0 connected, 3 ended \(3 no answer to Ctrl\+C\)$/);
        // The long state stays on its line, cut, with the whole text as its title and name.
        const state = await panel(first.addr).locator(".console-state").evaluate((e) => ({
            title: e.title, name: e.getAttribute("aria-label"), cut: e.scrollWidth > e.clientWidth,
            oneLine: e.clientHeight < 2 * parseFloat(getComputedStyle(e).fontSize),
        }));
        assert.deepEqual(state, { title: said, name: said, cut: true, oneLine: true });
        assert.equal(await barHeight(), before, "the console's bar keeps its height");
        assert.deepEqual(await accessibilityProblems(page), [], "axe-core, ended");
        await page.locator("#reconnect-ended").click();
        for (const sim of three) await waitForState(sim.addr, /^Connected$/);
        await waitForSummary(/^3 consoles: 3 connected$/);
        assert.equal(await page.locator("#reconnect-ended").isDisabled(), true);
        await page.locator("#columns").selectOption("auto");
    });

    await step("each console also takes keys of its own", async () => {
        await panel(third.addr).locator(".xterm-helper-textarea").focus();
        await page.keyboard.type("show own");
        await page.keyboard.press("Enter");
        await waitForTerminal(third.addr, /^show own: done$/m);
        assert.ok(!recorded(first).includes("show own") && !recorded(second).includes("show own"));
    });

    await step("each panel is a whole console: its own Ctrl+C, Echo, Save log, a name, a state mark", async () => {
        const own = panel(third.addr);
        const before = recorded(third).length;
        await own.locator(".ctrl-c").click();
        await until("Ctrl+C at the third", async () => recorded(third).slice(before) === "\x03");
        assert.ok(!recorded(first).endsWith("\x03") && !recorded(second).endsWith("\x03"));
        assert.ok(await own.locator(".xterm-helper-textarea").evaluate((t) => document.activeElement === t));
        // Without echo the typed line is not shown, and still sent.
        await own.locator(".echo").uncheck();
        await own.locator(".xterm-helper-textarea").focus();
        await page.keyboard.type("show quiet");
        await page.keyboard.press("Enter");
        await waitForRecorded(third, "\x03show quiet\r");
        await waitForTerminal(third.addr, /^show quiet: done$/m);
        assert.ok(!/Switch#show quiet/.test(await terminalText(third.addr)), "no echo");
        await own.locator(".echo").check();
        const [download] = await Promise.all([page.waitForEvent("download"), own.locator(".save").click()]);
        assert.match(fs.readFileSync(await download.path(), "utf8"), /^show quiet: done\r$/m);
        assert.ok(await own.locator(".xterm-helper-textarea").evaluate((t) => document.activeElement === t),
                  "the terminal has the focus after Save log");
        // The label: the host name of the last prompt, or a name given in this browser.
        assert.equal(await panel(first.addr).locator(".label").textContent(), "Switch");
        dialogs.answer = (dialog) => dialog.accept("core-2");
        await panel(second.addr).locator(".label").click();
        await until("the given name", async () =>
            (await panel(second.addr).locator(".label").textContent()) === "core-2");
        dialogs.answer = null;
        const mark = await panel(first.addr).locator(".mark").evaluate((m) => [m.textContent, m.getAttribute("aria-label")]);
        assert.deepEqual(mark, ["\u25cf", "connected"]);
    });

    await step("Save all downloads one file per console, each with its header and text", async () => {
        const downloads = [];
        const collect = (d) => downloads.push(d);
        page.on("download", collect);
        await page.locator("#save-all").click();
        await until("three files", async () => downloads.length === 3);
        page.off("download", collect);
        const names = downloads.map((d) => d.suggestedFilename()).sort();
        three.forEach((sim, i) => assert.ok(names[i].startsWith(`K1-${sim.addr}-`), names[i]));
        for (const download of downloads) {
            const sim = three.find((x) => download.suggestedFilename().startsWith(`K1-${x.addr}-`));
            const log = fs.readFileSync(await download.path(), "utf8");
            const label = sim === second ? "core-2" : "Switch";
            assert.ok(log.startsWith(`# K1 console log\r\n# Controller: ${sim.addr} (${sim.serial})\r\n` +
                                     `# Label: ${label}\r\n`), log.slice(0, 200));
            assert.match(log, /^# Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\r$/m);
            // The page's own notes are marked; the controller's text is as shown.
            assert.ok(log.includes(`\r\n[page] -- Connecting to ${sim.addr} --\r\n`), log.slice(0, 400));
            assert.ok(!/^-- /m.test(log), "no unmarked note");
            assert.match(log, /^show fleet: done\r$/m);
        }
        assert.equal(await page.locator("#send-state").textContent(), "Saved the text of 3 consoles.");
    });

    await step("a console left out of the common line keeps its session and gets none of its lines", async () => {
        await panel(second.addr).locator(".common").uncheck();
        const before = recorded(second).length;
        await typeToAll("show apart");
        for (const sim of [first, third]) await waitForRecorded(sim, "show apart\r");
        assert.equal(await page.locator("#send-state").textContent(), '"show apart" sent to 2 consoles.');
        await page.locator("#all-ctrl-c").click();
        for (const sim of [first, third]) await waitForRecorded(sim, "show apart\r\x03");
        await typeToAll("show back");
        for (const sim of [first, third]) await waitForRecorded(sim, "\x03show back\r");
        assert.equal(recorded(second).slice(before), "", "nothing reached the console left out");
        assert.equal(await panel(second.addr).getAttribute("data-state"), "live");
        assert.match(await panel(second.addr).getAttribute("class"), /\bapart\b/);
        await panel(second.addr).locator(".common").check();
        await typeToAll("show together");
        for (const sim of three) await waitForRecorded(sim, "show together\r");
    });

    await step("a console whose controller closes says so, and the others go on", async () => {
        await panel(first.addr).locator(".xterm-helper-textarea").focus();
        await page.keyboard.type("exit");
        await page.keyboard.press("Enter");
        await waitForState(first.addr, /^Closed by the controller\.$/);
        assert.equal(await panel(first.addr).getAttribute("data-state"), "closed");
        assert.equal(await panel(first.addr).locator(".connect").textContent(), "Reconnect");
        await waitForSummary(/^3 consoles: 2 connected, 1 ended \(1 closed by the controller\)$/);
        const mark = await panel(first.addr).locator(".mark").evaluate((m) => [m.textContent, m.getAttribute("aria-label")]);
        assert.deepEqual(mark, ["\u25cb", "ended"]);
        const before = recorded(first);
        await typeToAll("show after");
        for (const sim of [second, third]) await waitForRecorded(sim, "show after\r");
        await waitForTerminal(third.addr, /^show after: done$/m);
        for (const sim of [second, third]) await waitForState(sim.addr, /^Connected$/);
        assert.equal(recorded(first), before, "nothing went to the ended session");
        assert.equal(await page.locator("#send-state").textContent(), '"show after" sent to 2 consoles.');
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-desktop.png") });
    });

    await step("search finds a word in a console's scrollback and marks every match", async () => {
        // The second controller's 60 extra rows pushed "show fleet" out of sight.
        assert.ok(!(await terminalText(second.addr)).includes("show fleet"));
        await panel(second.addr).locator(".xterm-helper-textarea").focus();
        await page.keyboard.press("Control+Shift+F");
        const box = panel(second.addr).locator(".search");
        const field = box.locator("input");
        await until("the search box", () => field.evaluate((f) => document.activeElement === f));
        await page.keyboard.type("show fleet");
        const count = box.locator(".search-count");
        await until("two matches", async () => /^[12] of 2$/.test(await count.textContent()));
        await waitForTerminal(second.addr, /show fleet/);
        // The add-on draws its marks a moment after it reports the matches.
        await until("the matches marked", async () =>
            (await panel(second.addr).locator(".xterm-find-result-decoration").count()) >= 1);
        const at = await count.textContent();
        await page.keyboard.press("Enter");
        await until("the other match", async () => (await count.textContent()) !== at);
        await page.keyboard.press("Shift+Enter");
        await until("back to the first match", async () => (await count.textContent()) === at);
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-search.png") });
        await page.keyboard.press("Escape");
        assert.equal(await box.isHidden(), true);
        await until("the marks gone", async () =>
            (await panel(second.addr).locator(".xterm-find-result-decoration").count()) === 0);
        assert.ok(await panel(second.addr).locator(".xterm-helper-textarea")
            .evaluate((t) => document.activeElement === t), "the terminal has the focus again");
    });

    await step("keyboard only: labelled controls, the common line, then each console's tools", async () => {
        const unlabelled = await page.locator("input, button, a").evaluateAll((els) => els
            .filter((e) => e.offsetParent !== null)
            .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute("aria-label") && !e.textContent.trim())
            .map((e) => e.outerHTML));
        assert.deepEqual(unlabelled, []);
        // The first console: its title, its name, every tool of its bar in order, its terminal.
        const tools = await panel(first.addr).locator(".tools").evaluate((bar) =>
            [...bar.querySelectorAll("button, input")].map((e) => e.className));
        const expected = ["console-title", "label", ...tools, "xterm-helper-textarea"];
        await page.locator("#all-ctrl-c").focus();
        const order = [];
        for (let i = 0; i < expected.length; i++) {
            await page.keyboard.press("Tab");
            order.push(await page.evaluate(() => document.activeElement.classList[0] || document.activeElement.id));
        }
        assert.deepEqual(order, expected.map((c) => c.split(" ")[0]));
        const outline = await page.evaluate(() => getComputedStyle(document.activeElement.closest(".console")).borderColor);
        assert.equal(outline, "rgb(138, 144, 230)", "the focused console stands out");
    });

    await step("Close asks first while the text is not saved; Save log and close keeps it in a file", async () => {
        const confirm = panel(third.addr).locator(".confirm");
        await panel(third.addr).locator(".remove").click();
        assert.equal(await confirm.isVisible(), true);
        assert.ok(await panel(third.addr).locator(".confirm-save").evaluate((b) => document.activeElement === b));
        await panel(third.addr).locator(".confirm-keep").click();
        assert.equal(await confirm.isHidden(), true);
        assert.equal(await panel(third.addr).getAttribute("data-state"), "live");
        await panel(third.addr).locator(".remove").click();
        const [download] = await Promise.all([page.waitForEvent("download"),
                                              panel(third.addr).locator(".confirm-save").click()]);
        assert.match(download.suggestedFilename(), new RegExp(`^K1-${third.addr.replace(/\./g, "\\.")}-\\d{8}-\\d{6}\\.log$`));
        assert.match(fs.readFileSync(await download.path(), "utf8"), /^show own: done\r$/m);
        assert.equal(await panel(third.addr).count(), 0);
        assert.equal(await page.locator(`#controllers input[value="${third.addr}"]`).isChecked(), false);
        await typeToAll("show last");
        await waitForRecorded(second, "show last\r");
        assert.equal(await page.locator("#send-state").textContent(), '"show last" sent to 1 console.');
        assert.ok(!recorded(third).includes("show last"));
        await waitForSummary(/^2 consoles: 1 connected, 1 ended \(1 closed by the controller\)$/);
    });

    await step("a reopened console goes back to its place in address order", async () => {
        await panel(first.addr).locator(".remove").click();
        await panel(first.addr).locator(".confirm-close").click();
        assert.equal(await panel(first.addr).count(), 0);
        await page.locator("#picker-toggle").click();
        await page.locator(`#controllers input[value="${first.addr}"]`).check();
        await page.locator("#open").click();
        await waitForState(first.addr, /^Connected$/);
        assert.deepEqual(await page.locator(".console").evaluateAll((p) => p.map((x) => x.dataset.addr)),
                         [first.addr, second.addr]);
        assert.equal(await page.locator("#picker").isHidden(), true);
        // A box cleared before Open selected: the console asks before it closes, and stays.
        await page.locator("#picker-toggle").click();
        await page.locator(`#controllers input[value="${second.addr}"]`).uncheck();
        await page.locator("#open").click();
        assert.equal(await panel(second.addr).locator(".confirm").isVisible(), true);
        await panel(second.addr).locator(".confirm-keep").click();
        assert.equal(await panel(second.addr).getAttribute("data-state"), "live");
        assert.equal(await page.locator(`#controllers input[value="${second.addr}"]`).isChecked(), true);
    });

    await step("a later visit ticks what was open last time, and opens nothing by itself", async () => {
        const later = await context.newPage();
        await later.goto(`${BASE}/K1/fleet.html`);
        const boxes = later.locator("#controllers input");
        await until("the K1 list", async () => (await boxes.count()) > 0, 60000);
        assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.checked)), [true, true, false, false]);
        assert.equal(await later.locator(".console").count(), 0);
        await later.close();
    });

    await step("a selection saved under a name ticks its controllers again, on a later visit too", async () => {
        await page.locator("#picker-toggle").click();
        await page.locator("#select-none").click();
        for (const sim of [first, unselected]) await page.locator(`#controllers input[value="${sim.addr}"]`).check();
        dialogs.answer = (dialog) => dialog.accept("edge");
        await page.locator("#save-selection").click();
        await until("the saved selection", async () => (await page.locator("#selections").inputValue()) === "edge");
        dialogs.answer = null;
        const later = await context.newPage();
        await later.goto(`${BASE}/K1/fleet.html`);
        const boxes = later.locator("#controllers input");
        await until("the K1 list", async () => (await boxes.count()) > 0, 60000);
        await later.locator("#select-none").click();
        await later.locator("#selections").selectOption("edge");
        assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.checked)), [true, false, false, true]);
        await later.close();
    });

    await step("the list is read from /controllers.json, never from the list page's markup; a failed read says so", async () => {
        const later = await context.newPage();
        const asked = [];
        later.on("request", (request) => asked.push(new URL(request.url()).pathname));
        // Serials that would be markup on the list page, and a controller without a console.
        const listed = [
            { ip: "192.0.2.10", serial: "K1<b>bold</b>", type: "K1", console: true },
            { ip: "192.0.2.11", serial: "M2000011", type: "M2", console: false },
            { ip: "192.0.2.12", serial: "K1-\ufffd", type: "K1", console: true },
        ];
        let answer = { status: 200, contentType: "application/json", body: JSON.stringify(listed) };
        await later.route("**/controllers.json", (route) => route.fulfill(answer));
        await later.goto(`${BASE}/K1/fleet.html`);
        const labels = later.locator("#controllers label");
        await until("the listed controllers", async () => (await labels.count()) === 2);
        assert.deepEqual(await labels.evaluateAll((ls) => ls.map((l) => [
            l.querySelector(".addr").textContent, l.querySelector(".serial").textContent])),
        [["192.0.2.10", "K1<b>bold</b>"], ["192.0.2.12", "K1-\ufffd"]]);
        assert.ok(asked.includes("/controllers.json"), asked.join(" "));
        assert.ok(!asked.includes("/"), asked.join(" "));
        answer = { status: 500, contentType: "text/plain", body: "failed" };
        await later.locator("#refresh").click();
        await until("the failure in the list state", async () =>
            (await later.locator("#list-state").textContent()) === "Could not read the controller list (HTTP 500).");
        await later.close();
    });

    await step("the K1 page searches its scrollback too", async () => {
        // Leaving the fleet with a console connected asks; the test accepts.
        const asked = dialogs.prompts.length;
        await page.goto(`${BASE}/K1/?ip=${third.addr}`);
        assert.equal(dialogs.prompts.length, asked + 1);
        await until("the console", async () => (await page.locator("#state").textContent()) === "Connected");
        await page.locator("#find").click();
        await page.keyboard.type("Switch");
        await until("a match", async () => / of /.test(await page.locator(".search-count").textContent()));
        await page.keyboard.press("Escape");
        assert.equal(await page.locator(".search").isHidden(), true);
    });

    await step("at 1366x768 four consoles are fully visible, 20 rows or more; columns, enlarge, shortcuts", async () => {
        page = await context.newPage();
        await page.setViewportSize({ width: 1366, height: 768 });
        const opened = await openFleet();
        assert.equal(opened.length, 4);
        await until("four whole consoles of 20 rows", async () => {
            const sizes = await terminalSizes();
            return sizes.length === 4 && sizes.every((t) => t.onScreen && t.rows >= 20);
        }).catch(async (err) => {
            throw new Error(`${err.message}: ${JSON.stringify(await terminalSizes())}`);
        });
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-1366.png") });
        assert.deepEqual(await accessibilityProblems(page), [], "axe-core, small panels");
        // Shortcuts: Alt+2 the second console, Alt+PgDn the next, Alt+0 the common line.
        const focusedPanel = () => page.evaluate(() => document.activeElement.closest(".console")?.dataset.addr ?? document.activeElement.id);
        await page.keyboard.press("Alt+2");
        assert.equal(await focusedPanel(), opened[1].addr);
        await page.keyboard.press("Alt+PageDown");
        assert.equal(await focusedPanel(), opened[2].addr);
        await page.keyboard.press("Alt+0");
        assert.equal(await focusedPanel(), "all-line");
        await page.keyboard.press("Alt+PageUp");   // from the common line: the last console
        assert.equal(await focusedPanel(), opened[3].addr);
        await page.keyboard.press("Alt+0");
        assert.match(await page.locator("#help").textContent(), /Alt\+Z/);
        // Alt+Z: the console alone, as large as the grid; again: back to the grid.
        await page.keyboard.press("Alt+3");
        const before = (await terminalSizes()).find((t) => t.addr === opened[2].addr);
        await page.keyboard.press("Alt+Z");
        const big = await until("the console enlarged", async () => {
            const sizes = await terminalSizes();
            return sizes.length === 1 && sizes[0].cols > before.cols && sizes[0].rows > before.rows ? sizes[0] : null;
        });
        assert.equal(big.addr, opened[2].addr);
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-1366-enlarged.png") });
        await page.keyboard.press("Alt+Z");
        await until("the grid again", async () => (await terminalSizes()).length === 4);
        // The user's choice of columns: four side by side, remembered.
        await page.locator("#columns").selectOption("4");
        await until("four columns", async () => {
            const tops = await page.locator(".console").evaluateAll((p) => p.map((x) => x.getBoundingClientRect().top));
            return tops.every((t) => t === tops[0]);
        });
        // A small panel's tools open from its Tools button and close with Esc.
        const small = panel(opened[0].addr);
        await small.locator(".tools-toggle").click();
        assert.equal(await small.locator(".save").isVisible(), true);
        assert.ok(await small.locator(".tools").evaluate((t) => t.contains(document.activeElement)));
        await page.keyboard.press("Escape");
        assert.equal(await small.locator(".save").isVisible(), false);
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-1366-columns.png") });
        await page.locator("#columns").selectOption("auto");
        await page.close();
        page = context.pages()[0];
    });

    await step("the fleet page fits a phone screen, one console a row", async () => {
        page = await context.newPage();
        await page.setViewportSize({ width: 390, height: 844 });
        const opened = await openFleet([unselected.addr, first.addr]);
        const boxes = await page.locator(".console").evaluateAll((p) => p.map((x) => {
            const r = x.getBoundingClientRect();
            return { left: r.left, right: r.right, top: r.top };
        }));
        const fits = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: innerWidth }));
        assert.equal(boxes.length, opened.length);
        assert.ok(fits.scroll <= fits.width, JSON.stringify(fits));
        assert.ok(boxes.every((b) => b.left === boxes[0].left && b.right <= fits.width), JSON.stringify(boxes));
        assert.ok(boxes[1].top > boxes[0].top);
        await typeToAll("show phone");
        for (const sim of opened) await waitForRecorded(sim, "show phone\r");
        // The name given on the desktop is remembered; the summary and the common line stay in
        // view when the grid scrolls.
        assert.equal(await panel(second.addr).locator(".label").textContent(), "core-2");
        await page.locator("#grid").evaluate((g) => g.scrollTo(0, g.scrollHeight));
        const inView = await page.evaluate(() => ["#summary", "#all-line"].map((s) => {
            const r = document.querySelector(s).getBoundingClientRect();
            return r.top >= 0 && r.bottom <= innerHeight;
        }));
        assert.deepEqual(inView, [true, true]);
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-phone.png") });
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-phone-full.png"), fullPage: true });
    });
}

// One line typed once, answered in every console: the time from the Enter key to the moment
// every console's screen shows the answer, measured in the page, for a few lines in a row.
async function sixteenSteps() {
    const ROUNDS = 5;
    let opened;
    await step(`${CASE.k1.length} consoles open and log in at once`, async () => {
        const started = Date.now();
        opened = await openFleet();
        console.log(`figure open-ms ${Date.now() - started}`);
    });
    await step("at 1920x1080 the grid shows all sixteen terminals at once, each 60 x 12 or more", async () => {
        const sizes = await until("the grid fitted", async () => {
            const found = await terminalSizes();
            return found.length === CASE.k1.length && found.every((t) => t.onScreen && t.cols >= 60 && t.rows >= 12)
                ? found : null;
        }).catch(async (err) => {
            throw new Error(`${err.message}: ${JSON.stringify(await terminalSizes())}`);
        });
        console.log(`figure terminal-size ${sizes[0].cols}x${sizes[0].rows}`);
        await page.screenshot({ path: path.join(ARTIFACTS, "fleet-sixteen.png") });
    });
    await step(`one line typed once is answered by all ${CASE.k1.length}`, async () => {
        const figures = [];
        for (let round = 1; round <= ROUNDS; round++) {
            const word = `probe${round}`;
            await page.locator("#all-line").fill(`show ${word}`);
            await page.evaluate(() => {
                window.enterAt = null;
                document.querySelector("#all-line").addEventListener("keydown", (event) => {
                    if (event.key === "Enter") window.enterAt = performance.now();
                }, { capture: true, once: true });
            });
            await page.locator("#all-line").press("Enter");
            const answered = await page.waitForFunction((wanted) => {
                const rows = [...document.querySelectorAll(".console .xterm-rows")];
                const done = rows.every((r) => r.textContent.replace(/\u00a0/g, " ").includes(wanted));
                return done && window.enterAt !== null ? performance.now() - window.enterAt : false;
            }, `show ${word}: done`, { polling: "raf", timeout: 15000 });
            figures.push(Math.round(await answered.jsonValue()));
            for (const sim of opened) assert.ok(recorded(sim).includes(`show ${word}\r`), sim.addr);
        }
        console.log(`figure answered-ms ${figures.join(" ")}`);
    });
    await step("sixteen consoles at 1366x768 and on a phone: the grid scrolls, the common line stays", async () => {
        for (const [name, width, height] of [["fleet-sixteen-1366.png", 1366, 768], ["fleet-sixteen-phone.png", 390, 844]]) {
            await page.setViewportSize({ width, height });
            await until("the grid fitted", async () => {
                const sizes = await terminalSizes();
                return sizes.length === CASE.k1.length && sizes[0].onScreen && sizes[0].rows >= 10;
            });
            const line = await page.locator("#all-line").boundingBox();
            assert.ok(line.y >= 0 && line.y + line.height <= height, JSON.stringify(line));
            await page.screenshot({ path: path.join(ARTIFACTS, name) });
        }
    });
}

if (CASE.mode === "sixteen") await sixteenSteps();
else await fleetSteps();

await step("no page raised a script error", async () => {
    assert.deepEqual(scriptErrors, []);
});

await finish(0);
