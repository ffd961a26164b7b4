// Texts of the installation source far longer than any page can show, in Debian's headless Chromium
// behind the scripted back end: a product and a release named by one 64 KiB word keep the summary and
// the products page within the window, and a 2 MiB caution after the choice is shown cut, with the
// rest of the page, its Continue button included, still there. The texts that pages carry for their
// scripts or in attributes are cut the same way: a 2 MiB installation type description, a 2 MiB product
// name, a 1 MiB component description and a 1 MiB setting default leave their pages whole and working
// (a scripted answer file holds at most 4 MiB); the setting default, left as the page shows it, is
// sent whole.
//   node browser-long-texts.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, collectErrors, runInBrowser } = require('./browser-support');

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

// A text cut for the page: its start, and an ellipsis well before the end of the text.
function assertCut(shown, start, what) {
    assert(shown.startsWith(start), `${what}: ${shown.slice(0, 100)}`);
    assert(shown.trim().endsWith('\u2026') && shown.length < 64 * 1024, `${what} is cut`);
    assert(!shown.includes('THE END'), what);
}

function typedProducts() {
    return '<products><product name="Moxel" id="moxel" selected="true"><releases>' +
        '<release id="m1" version="1.0" codename="One" selected="true" action="install"><installation_types>' +
        `<type name="Full" description="Everything. ${'D'.repeat(2 * 1024 * 1024)} THE END" />` +
        '</installation_types></release></releases></product></products>';
}

function components() {
    const name = `Moxel ${'N'.repeat(2 * 1024 * 1024)} THE END`;
    return `<products><product id="moxel" name="${name}" action="install" uninstall_support="true">` +
        '<components><component id="base" action="install" markedForInstall="true" installed="false" ' +
        `uninstall_support="true" description="Base. ${'B'.repeat(1024 * 1024)} THE END" />` +
        '</components></product></products>';
}

function settings() {
    return '<products><product id="moxel" name="Moxel"><components><component id="base" description="Base">' +
        `<settings><setting id="motd" type="string" value="Hello. ${'V'.repeat(1024 * 1024)} THE END">` +
        '<name>Message of the day</name></setting></settings></component></components></product></products>';
}

function answer(status, children) {
    return `<?xml version="1.0" encoding="UTF-8" ?><dizadizezeroz status="${status}">${children}</dizadizezeroz>`;
}

// Nothing of the page reaches past the right edge of the window.
async function fitsTheWindow(page) {
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: innerWidth }));
    assert(widths.page <= widths.window, `${page.url()} is ${widths.page} px wide in a window of ${widths.window}`);
}

// The scripted back end with the answers of `answers` (command to answer text) on a free port, while
// `use` runs with the page of a logged-in browser, the server's address and a reader of the requests
// the back end got.
async function withServer(browser, work, answers, use) {
    const env = Object.assign({}, process.env, { WEB_SECRET: secret });
    for (const [command, text] of Object.entries(answers)) {
        const file = path.join(work, `${command}.xml`);
        fs.writeFileSync(file, text);
        env[`ANSWER_${command}`] = file;
    }
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, 'commands')], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env,
    });
    try {
        await waitForPort(port);
        const errors = [];
        const page = await (await browser.newContext()).newPage();
        collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        await use(page, base, () => fs.readFileSync(path.join(work, 'commands.requests'), 'utf8'));
        assert.deepStrictEqual(errors, [], 'no script errors');
    } finally {
        server.kill('SIGTERM');
    }
}

async function captionsAreCut(page, base) {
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
}

// The texts the pages hand to their scripts and attributes.
async function scriptTextsAreCut(page, base, requests) {
    await page.goto(`${base}/installation_types.html`);
    assert.strictEqual(await page.locator('#footer').count(), 1, 'the types page is whole');
    assert(await page.isEnabled('#continue'), 'the chosen product enables Continue');
    assertCut(await page.textContent('#moxel_itypes_desc'), 'Everything. DDD', 'the type description');
    await fitsTheWindow(page);
    await page.screenshot({ path: path.join(screenshotDir, 'long-type-description.png') });

    await page.goto(`${base}/select_components.html`);
    assert.strictEqual(await page.locator('#footer').count(), 1, 'the components page is whole');
    assertCut(await page.textContent('#products_tree .product-name'), 'Moxel NNN', 'the product name');
    assertCut(await page.textContent('#products_tree .component-name'), 'Base. BBB',
        'the component description');
    assert.strictEqual(await page.inputValue('input[name="moxel_base"]'), 'install');
    await fitsTheWindow(page);
    await page.screenshot({ path: path.join(screenshotDir, 'long-component-texts.png') });
    await Promise.all([page.waitForNavigation(), page.click('#continue_button')]);

    await page.goto(`${base}/cp.html`);
    assert.strictEqual(await page.locator('#footer').count(), 1, 'the settings page is whole');
    assertCut(await page.inputValue('#moxel_motd'), 'Hello. VVV', 'the default');
    await fitsTheWindow(page);
    await page.screenshot({ path: path.join(screenshotDir, 'long-setting-default.png') });
    // Left as it is shown, the default is sent whole, not the part the page shows.
    await Promise.all([page.waitForNavigation(), page.click('#settings_submit')]);
    assert.strictEqual(await page.locator('.msg-warning').count(), 0, 'the form was taken');
    const sent = requests().slice(requests().lastIndexOf('<command value="set_component_params"'));
    assert(sent.includes(`<setting id="motd" value="Hello. ${'V'.repeat(1024 * 1024)} THE END" />`),
        'the whole default was sent');
}

fs.mkdirSync(screenshotDir, { recursive: true });
runInBrowser(nodeModules, 'moxel-long-texts-', async (browser, work) => {
    await withServer(browser, work, {
        get_releases_list: answer('ok', products()),
        product_selection: answer('warning', products() + `<warning>${caution}</warning>`),
    }, captionsAreCut);
    await withServer(browser, work, {
        get_releases_list: answer('ok', typedProducts()),
        get_components_list: answer('ok', components()),
        get_components_settings: answer('ok', settings()),
    }, scriptTextsAreCut);
    console.log('browser long text tests passed');
});
