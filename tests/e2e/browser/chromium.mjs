// Debian's chromium, driven by playwright-core, in a throwaway profile: how the browser tests
// start their browser and remove every trace of it afterwards.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";

// A headless browser context with a fresh profile; `options` adds to or overrides the launch
// options, but its `args` come after the flags every run needs. close() ends the browser and
// removes the profile.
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
    return { context, close };
}
