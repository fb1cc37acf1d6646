// How the browser drivers report: a run is a row of named steps, each printing "ok - <step>" or,
// on the first failure, "not ok - <step>" with the error, a screenshot of the page and what
// the page showed, and then the run ends with status 1.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

// Where screenshots go (VELMO_ARTIFACTS_DIR), made when this module loads.
export const ARTIFACTS = process.env.VELMO_ARTIFACTS_DIR || path.resolve("artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });

// step() and finish() for one run. page() gives the page of the moment (a step may open
// another); on a failure it is saved as screenshot (fullPage for the whole page) and describe,
// if given, says what it showed. check, if given, runs after every step's body, as part of
// the step. close ends the browser before the run exits.
export function stepRunner({ page, screenshot, fullPage = false, describe, check, close }) {
    async function finish(code) {
        await close();
        process.exit(code);
    }

    async function step(name, body) {
        try {
            await body();
            await check?.();
            console.log(`ok - ${name}`);
        } catch (err) {
            console.log(`not ok - ${name}\n${err.stack || err}`);
            try {
                await page().screenshot({ path: path.join(ARTIFACTS, screenshot), fullPage });
                if (describe) console.log(await describe(page()));
            } catch {}
            await finish(1);
        }
    }

    return { step, finish };
}

// Resolves to probe's first truthy answer, asking every 100 ms; fails after timeout ms.
export async function until(what, probe, timeout = 15000) {
    const deadline = Date.now() + timeout;
    for (;;) {
        const last = await probe();
        if (last) return last;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

// Collects the script errors of every page the context has or opens, for a last step to
// check that there were none.
export function watchScriptErrors(context) {
    const errors = [];
    const watch = (p) => p.on("pageerror", (err) => errors.push(`${p.url()}: ${err.message}`));
    context.on("page", watch);
    context.pages().forEach(watch);
    return errors;
}

// What a terminal shows (its visible rows) in root, a page or a part of one, with the
// renderer's no-break spaces as spaces.
export async function terminalRows(root) {
    const text = await root.locator(".xterm-rows").innerText({ timeout: 2000 });
    return text.replace(/\u00a0/g, " ");
}

// Reloads page and, when the browser asks whether to leave (dialogs as launchChromium gives
// them), chooses to stay; fails unless it asked.
export async function reloadAndStay(page, dialogs) {
    const asked = dialogs.prompts.length;
    dialogs.stay = true;
    try {
        await page.evaluate(() => location.reload());
        await until("the leave-page prompt", async () => dialogs.prompts.length > asked);
    } finally {
        dialogs.stay = false;
    }
}

// The serious and critical problems that axe-core (npm) finds on page, as
// [{ id, impact, help, nodes: [selector, ...] }]; none is what a page must show.
const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

export async function accessibilityProblems(page) {
    if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: AXE });
    const violations = await page.evaluate(async () =>
        (await window.axe.run(document, { resultTypes: ["violations"] })).violations);
    return violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ")) }));
}
