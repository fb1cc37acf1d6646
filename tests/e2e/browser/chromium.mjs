// Debian's chromium, driven by playwright-core, in a throwaway profile: how the browser tests
// start their browser and remove every trace of it afterwards.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";

// A headless browser context with a fresh profile; `options` adds to or overrides the launch
// options, but its `args` come after the flags every run needs. close() ends the browser and
// removes the profile. dialogs answers every page's dialogs (see answerDialogs).
export async function launchChromium({ args = [], ...options } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               ...args],
        ...options,
    });
    const close = async () => {
        await context.close().catch(() => {});
        fs.rmSync(profile, { recursive: true, force: true });
    };
    return { context, close, dialogs: answerDialogs(context) };
}

// The dialogs of every page the context has or opens. Leave-page prompts (the pages ask while a
// console is connected) are counted in prompts, with the page's URL, and accepted, so that the
// page goes, unless stay is true (then the page stays, as when the user chooses to). Any other
// dialog goes to answer(dialog) when a run has set it, or is dismissed.
function answerDialogs(context) {
    const dialogs = { prompts: [], stay: false, answer: null };
    const watch = (p) => p.on("dialog", (dialog) => {
        let reply;
        if (dialog.type() === "beforeunload") {
            dialogs.prompts.push(p.url());
            reply = dialogs.stay ? dialog.dismiss() : dialog.accept();
        } else {
            reply = dialogs.answer ? dialogs.answer(dialog) : dialog.dismiss();
        }
        Promise.resolve(reply).catch(() => {});
    });
    context.on("page", watch);
    context.pages().forEach(watch);
    return dialogs;
}
