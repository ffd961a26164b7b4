// Texts of the installation source far longer than any page can show, in Debian's headless Chromium
// behind the scripted back end: a product and a release named by one 64 KiB word keep the summary and
// the products page within the window, and a 2 MiB caution after the choice is shown cut, with the
// rest of the page, its Continue button included, still there.
//   node browser-long-texts.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, launchChromium, collectErrors } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, screenshotDir] = process.argv.slice(2);

const secret = 'longtextslongtextslongtextsl';
const longName = 'N'.repeat(64 * 1024);
const longRelease = 'R'.repeat(64 * 1024);
const caution = 'Read this first. ' + 'C'.repeat(2 * 1024 * 1024) + ' THE END';

function products() {
    return '<products><product name="' + longName + '" id="moxel"><releases>' +
        `<release id="m1" version="1.0" name="${longRelease}" codename="One" selected="true" action="install" />` +
        '</releases></product></products>';
}

function answer(status, children) {
    return `<?xml version="1.0" encoding="UTF-8" ?><dizadizezeroz status="${status}">${children}</dizadizezeroz>`;
}

// Nothing of the page reaches past the right edge of the window.
async function fitsTheWindow(page) {
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: innerWidth }));
    assert(widths.page <= widths.window, `${page.url()} is ${widths.page} px wide in a window of ${widths.window}`);
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-long-texts-'));
    fs.mkdirSync(screenshotDir, { recursive: true });
    const releases = path.join(work, 'releases.xml');
    const choice = path.join(work, 'choice.xml');
    fs.writeFileSync(releases, answer('ok', products()));
    fs.writeFileSync(choice, answer('warning', products() + `<warning>${caution}</warning>`));
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, 'commands')], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, {
            WEB_SECRET: secret,
            ANSWER_get_releases_list: releases,
            ANSWER_product_selection: choice,
        }),
    });
    let browser = null;
    try {
        browser = await launchChromium(nodeModules);
        await waitForPort(port);
        const errors = [];
        const page = await (await browser.newContext()).newPage();
        collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        assert((await page.textContent('#products_summary')).includes(longName.slice(0, 1000)));
        await fitsTheWindow(page);
        await page.screenshot({ path: path.join(screenshotDir, 'long-name-summary.png') });

        await page.goto(`${base}/iup.html`);
        await fitsTheWindow(page);
        await page.check('#checker_moxel');
        await Promise.all([page.waitForNavigation(), page.click('#continue')]);
        const warning = await page.locator('.msg-warning').textContent();
        assert(warning.startsWith('Read this first. CCC'), warning.slice(0, 100));
        assert(warning.trim().endsWith('C\u2026') && warning.length < 64 * 1024, 'the caution is cut');
        assert(!warning.includes('THE END'));
        assert.strictEqual(await page.locator('#continue').count(), 1, 'the page holds its Continue button');
        assert.strictEqual(await page.locator('#footer').count(), 1, 'the page is whole');
        await fitsTheWindow(page);
        await page.screenshot({ path: path.join(screenshotDir, 'long-caution-products.png') });
        assert.deepStrictEqual(errors, [], 'no script errors');
        console.log('browser long text tests passed');
    } finally {
        if (browser)
            await browser.close();
        server.kill('SIGTERM');
        fs.rmSync(work, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
