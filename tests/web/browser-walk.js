// The web wizard as an administrator walks it, in Debian's headless Chromium, against the installer in
// web mode on the served example source: summary, products, installation type, components, the
// installation polled to its end, the packages then known to dpkg, and the log as a download. A
// screenshot of each page stays in the build tree.
//   node browser-walk.js INSTALLER SANDBOX_RUN HTTP_SERVER EXAMPLE_SOURCE NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const session = require('./installer-session');
const { launchChromium } = require('./browser-support');

const [installer, sandbox, httpServer, exampleSource, nodeModules, screenshots] = process.argv.slice(2);
const secret = 'walkwalkwalkwalkwalkwalkwalkwa';

// Script errors, failed loads and every poll answer of a page. The browser's own favicon request has
// no response event, so failed loads are caught by their responses.
function watch(page) {
    const seen = { errors: [], polls: [] };
    page.on('pageerror', (error) => seen.errors.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error' && !message.text().startsWith('Failed to load resource'))
            seen.errors.push(message.text());
    });
    page.on('response', async (response) => {
        if (response.status() >= 400)
            seen.errors.push(`${response.status()} ${response.url()}`);
        if (response.url().includes('/percentage.html'))
            seen.polls.push(await response.text());
    });
    return seen;
}

async function shoot(page, name) {
    await page.screenshot({ path: path.join(screenshots, `walk-${name}.png`), fullPage: true });
}

async function submit(page, selector) {
    await Promise.all([page.waitForNavigation({ timeout: 120000 }), page.click(selector)]);
}

// The installed example packages as dpkg sees them inside the back end's sandbox.
function installedPackages(backendPid) {
    return execFileSync('nsenter', ['-t', String(backendPid), '-m', 'dpkg-query', '-W', '-f',
        '${Package} ${Version} ${db:Status-Abbrev}\n', 'moxel-example-*'], { encoding: 'utf8' })
        .split('\n').filter((line) => line.includes(' ii'));
}

async function chooseProduct(page, type) {
    await page.click('a[href="iup.html"]');
    await page.waitForLoadState('load');
    await shoot(page, 'products');
    await page.check('#checker_moxel-example');
    assert(await page.isEnabled('#continue'), 'a chosen product enables Continue');
    assert.strictEqual(await page.inputValue('#selected_products'), 'moxel-example');
    await submit(page, '#continue');
    assert.match(page.url(), /\/installation_types\.html$/);
    await page.selectOption('#itypes_moxel-example', type);
    assert.strictEqual(await page.textContent('#moxel-example_itypes_desc'), 'The example core only.');
    await page.check('#preview_moxel-example');
    await shoot(page, 'installation-types');
    await submit(page, '#continue');
    assert.match(page.url(), /\/select_components\.html$/);
}

// The component selects in tree order (base, web): the posted hidden fields follow each choice.
async function chooseComponents(page) {
    const actions = page.locator('select.component-action');
    const posted = async () => [await page.inputValue('input[name="moxel-example_base"]'),
        await page.inputValue('input[name="moxel-example_web"]')];
    assert.deepStrictEqual(await posted(), ['install', 'leave'], 'the minimal type preselects the core');
    await actions.nth(1).selectOption('install');
    assert.deepStrictEqual(await posted(), ['install', 'install']);
    await actions.nth(1).selectOption('leave');
    assert.deepStrictEqual(await posted(), ['install', 'leave']);
    await actions.nth(1).selectOption('install');
    await shoot(page, 'components');
    await submit(page, '#continue_button');
}

// Polls the progress page until its success note shows; every poll answer is JSON.
async function followProgress(page, seen) {
    assert.match(page.url(), /\/install_progress\.html$/);
    await shoot(page, 'progress');
    await page.waitForSelector('#success_note', { state: 'visible', timeout: 240000 });
    await shoot(page, 'completed');
    assert(seen.polls.length > 0, 'the page polled');
    for (const reply of seen.polls)
        assert.doesNotThrow(() => JSON.parse(reply), `a poll answer is not JSON: ${reply}`);
    assert(!(await page.isVisible('#error_note')), 'no error note');
}

async function downloadLog(page, base) {
    const reply = await page.request.get(`${base}/log.html`);
    assert.strictEqual(reply.status(), 200);
    assert.match(reply.headers()['content-disposition'] || '', /attachment/, 'the log comes as a download');
    assert((await reply.text()).includes('moxel-example-core'), 'the log tells of the installed packages');
}

async function main() {
    fs.mkdirSync(screenshots, { recursive: true });
    const wizard = await session.startInstallerSession({ installer, sandbox, httpServer, exampleSource }, secret);
    let browser = null;
    try {
        browser = await launchChromium(nodeModules);
        const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
        const seen = watch(page);
        page.on('dialog', (dialog) => { seen.errors.push(`dialog: ${dialog.message()}`); dialog.dismiss(); });

        assert.strictEqual(await session.loginWithSecret(page, wizard), `${wizard.base}/summary.html`);
        assert.match(await page.textContent('#products_summary'), /Moxel Example\s*Not installed/);
        await shoot(page, 'summary');
        await chooseProduct(page, 'Minimal');
        await chooseComponents(page);
        await followProgress(page, seen);

        assert.deepStrictEqual(installedPackages(wizard.backendPid),
            ['moxel-example-core 1.0.0-1 ii ', 'moxel-example-web 1.0.0-1 ii ']);
        await downloadLog(page, wizard.base);
        await submit(page, '#successor_button');
        assert.match(await page.textContent('#products_summary'), /Moxel Example/);
        await shoot(page, 'summary-installed');
        assert.deepStrictEqual(seen.errors, [], 'no errors in the pages');
        console.log('browser wizard walk passed');
    } finally {
        if (browser)
            await browser.close();
        await wizard.stop();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
