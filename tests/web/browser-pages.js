// The summary, products and preferences pages in Debian's headless Chromium behind the scripted back
// end: they render without script errors, the products page enables its controls with the checkbox
// and is busy while the back end takes the choice, the preferences page shows the rows of the chosen
// source type and proxy boxes, saving a proxy and turning it off again posts both, and the log
// downloads. A back end that goes away leaves an error page, and the web server goes on answering.
// Screenshots go to SCREENSHOT_DIR.
//   node browser-pages.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, launchChromium, watchBusy, collectErrors } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, screenshotDir] = process.argv.slice(2);

const secret = 'pagespagespagespagespagespag';

const preferences = '<?xml version="1.0" encoding="UTF-8" ?><dizadizezeroz status="ok"><preferences>' +
    '<source type="mirror"><mirror src="https://mirror.example/it\'s" /><target path="/var/cache/moxel" />' +
    '</source><proxy use="false" /></preferences></dizadizezeroz>';

async function visible(page, id) {
    return page.evaluate((element) => getComputedStyle(document.getElementById(element)).display !== 'none', id);
}

// The fake back end notes when its socket no longer takes connections.
async function backEndStopped(marker) {
    const deadline = Date.now() + 20000;
    while (!fs.existsSync(marker)) {
        if (Date.now() > deadline)
            throw new Error('waited 20 s for the back end to stop taking connections');
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// The back end goes away after the summary: the next page that needs it is the error page, and the
// web server still serves its files.
async function backEndGone(browser, work) {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, 'gone-commands')], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, { WEB_SECRET: secret, BACKEND_STOP_AFTER: 'get_releases_list' }),
    });
    try {
        await waitForPort(port);
        const page = await (await browser.newContext()).newPage();
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        await backEndStopped(path.join(work, 'gone-commands.stopped'));
        const reply = await page.goto(`${base}/`);
        assert.strictEqual(reply.status(), 200);
        assert.match(await page.textContent('body'), /Internal error occured:\s*Can't connect to backend/);
        await page.screenshot({ path: path.join(screenshotDir, 'backend-gone.png'), fullPage: true });
        assert.strictEqual((await page.goto(`${base}/css/style.css`)).status(), 200, 'the web server still answers');
    } finally {
        server.kill('SIGTERM');
    }
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-pages-'));
    fs.mkdirSync(screenshotDir, { recursive: true });
    fs.writeFileSync(path.join(work, 'preferences.xml'), preferences);
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const commands = path.join(work, 'commands');
    const server = spawn(serverProgram, [String(port), answersDir, commands], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, {
            WEB_SECRET: secret,
            ANSWER_get_releases_list: path.join(answersDir, 'releases.xml'),
            ANSWER_get_preferences: path.join(work, 'preferences.xml'),
            // The back end takes its time with a choice of products, as it does when it loads them.
            ANSWER_DELAY_product_selection: '1500',
        }),
    });
    let browser = null;
    try {
        browser = await launchChromium(nodeModules);
        await waitForPort(port);
        const errors = [];
        const context = await browser.newContext({ acceptDownloads: true });
        const page = await context.newPage();
        // The product icons are not this test's.
        collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });

        // Summary: the products and the operations they open.
        assert.strictEqual(await page.locator('#products_summary tr').count(), 3);
        assert.strictEqual(await page.locator('a[href="iup.html"]').count(), 1);
        assert.strictEqual(await page.locator('.tool-update.disabled').count(), 1);
        await page.screenshot({ path: path.join(screenshotDir, 'summary.png'), fullPage: true });

        // Products: the back end's choice is ticked; unticking disables the controls and Continue.
        await page.goto(`${base}/iup.html`);
        assert(await page.isChecked('#checker_moxel'));
        assert(await page.isEnabled('#rels_moxel'));
        assert(await page.isEnabled('#continue'));
        assert.strictEqual(await page.inputValue('#selected_products'), 'moxel');
        await page.uncheck('#checker_moxel');
        assert(!(await page.isEnabled('#rels_moxel')));
        assert(!(await page.isEnabled('#continue')));
        await page.check('#checker_tools');
        assert.strictEqual(await page.inputValue('#rels_tools'), 't2');
        assert.strictEqual(await page.inputValue('#selected_products'), 'tools');
        await page.screenshot({ path: path.join(screenshotDir, 'products.png'), fullPage: true });
        const busy = await watchBusy(page, '#continue');
        await Promise.all([page.waitForNavigation(), page.click('#continue')]);
        assert(busy.some((state) => state.disabled && state.noteShown), 'Continue waits with the busy note');
        assert(fs.readFileSync(commands + '.requests', 'utf8').includes(
            '<product id="tools" release_id="t2" customize="false" />'), 'the choice is posted');

        // Preferences: the rows follow the source type and the proxy boxes.
        await page.goto(`${base}/preferences.html`);
        assert.strictEqual(await page.inputValue('#mirror_url'), "https://mirror.example/it's");
        assert(await visible(page, 'mirror_row'));
        assert(!(await visible(page, 'local_row')));
        assert(!(await visible(page, 'proxy_settings')));
        await page.selectOption('#srctype', 'local');
        assert(await visible(page, 'local_row'));
        assert(!(await visible(page, 'mirror_row')) && !(await visible(page, 'target_row')));
        assert(!(await visible(page, 'proxy_block')));
        await page.selectOption('#srctype', 'official');
        assert(!(await visible(page, 'mirror_row')) && await visible(page, 'target_row'));
        await page.selectOption('#srctype', 'mirror');
        await page.check('#use_proxy');
        assert(await visible(page, 'proxy_settings'));
        assert(!(await visible(page, 'proxy_login')));
        await page.check('#proxy_auth');
        assert(await visible(page, 'proxy_login'));
        await page.fill('#proxy_host', 'proxy.example');
        await page.fill('#proxy_port', '3128');
        await page.fill('#proxy_user', 'admin');
        await page.fill('#proxy_pwd', 'Pa"ss&1');
        await page.screenshot({ path: path.join(screenshotDir, 'preferences.png'), fullPage: true });
        await Promise.all([page.waitForNavigation(), page.click('#save_preferences')]);
        let requests = fs.readFileSync(commands + '.requests', 'utf8');
        assert(requests.includes('<proxy use="true" host="proxy.example" port="3128"><auth use="true" ' +
            'user="admin" password=\'Pa&quot;ss&amp;1\' /></proxy>'), 'the proxy is saved');

        // Turning it off again, as the back end now answers with the saved proxy.
        fs.writeFileSync(path.join(work, 'preferences.xml'), preferences.replace('<proxy use="false" />',
            '<proxy use="true" host="proxy.example" port="3128"><auth user="admin" password_set="true" /></proxy>'));
        await page.goto(`${base}/preferences.html`);
        assert(await page.isChecked('#use_proxy') && await page.isChecked('#proxy_auth'));
        assert.strictEqual(await page.inputValue('#proxy_pwd'), '', 'the password is not shown');
        await page.uncheck('#use_proxy');
        assert(!(await visible(page, 'proxy_settings')));
        await Promise.all([page.waitForNavigation(), page.click('#save_preferences')]);
        requests = fs.readFileSync(commands + '.requests', 'utf8');
        assert(requests.includes('<proxy use="false" host="proxy.example" port="3128"><auth use="true" user="admin" password="" />'),
            'the proxy is turned off');

        // The log downloads as a file.
        const [download] = await Promise.all([
            page.waitForEvent('download'),
            page.evaluate(() => { window.location.href = '/log.html?unit=log.xml'; }),
        ]);
        assert.strictEqual(download.suggestedFilename(), 'moxel-installation-log.txt');
        assert.strictEqual(fs.readFileSync(await download.path(), 'utf8'),
            'Installing <moxel> & "friends"\nDone.\n');

        assert.deepStrictEqual(errors, [], 'no script errors');
        await backEndGone(browser, work);
        console.log('browser page tests passed');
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
