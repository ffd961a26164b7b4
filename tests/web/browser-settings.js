// The settings and examination pages in Debian's headless Chromium, behind the scripted back end:
// hostile values come back unchanged in every kind of control, the check box and select scripts
// switch their nested settings, one control of each kind is filled and posted (each value as typed,
// the blanks around it included), an unticked box is sent as "false", a value longer than the page
// takes is refused while a long default is sent whole, the form is busy while the back end works, a
// rejected value is shown with a message, and the examination needs its confirmation box.
// Screenshots of both pages are kept in SCREENSHOT_DIR.
//   node browser-settings.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, watchBusy, collectErrors, runInBrowser } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, screenshotDir] = process.argv.slice(2);

const secret = 'settingsbrowsersettingsbrows';
const product = 'p\'1 "x"_';

// The scripted back end with the page it considers current and answers from files.
async function startServer(work, currentPage, answers, environment = {}) {
    const port = await freePort();
    const env = Object.assign({}, process.env, { WEB_SECRET: secret, ASAN_OPTIONS: 'verify_asan_link_order=0' },
        environment);
    for (const [command, file] of Object.entries(answers))
        env[`ANSWER_${command}`] = path.join(answersDir, file);
    const commands = path.join(work, `commands-${currentPage}`);
    const server = spawn(serverProgram, [String(port), answersDir, commands, currentPage],
        { stdio: ['ignore', 'ignore', 'inherit'], env });
    await waitForPort(port);
    return { server, base: `http://127.0.0.1:${port}`, requests: () => fs.readFileSync(`${commands}.requests`, 'utf8') };
}

async function newPage(browser, errors) {
    const page = await (await browser.newContext()).newPage();
    collectErrors(page, errors);
    return page;
}

// The settings of the last "set_component_params" request, read by the browser's XML parser.
async function postedSettings(page, requests) {
    const start = requests.lastIndexOf('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><request><command value="set_component_params"');
    assert(start >= 0, 'the settings were sent');
    const request = requests.slice(start, requests.indexOf('\n', start));
    return page.evaluate((xml) => {
        const document = new DOMParser().parseFromString(xml, 'text/xml');
        return Array.from(document.querySelectorAll('product > settings > setting')).map((setting) =>
            [setting.parentNode.parentNode.getAttribute('id'), setting.getAttribute('id'), setting.getAttribute('value')]);
    }, request);
}

const byId = (page, id) => page.locator(`[id="${id.replace(/["\\]/g, '\\$&')}"]`);

async function settingsPage(browser, work, errors) {
    // The back end takes its time with the settings, as it does with a real installation's.
    const { server, base, requests } = await startServer(work, 'params',
        { get_components_settings: 'settings-hostile.xml' }, { ANSWER_DELAY_set_component_params: '1500' });
    try {
        const page = await newPage(browser, errors);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/cp.html`, { waitUntil: 'load' });
        await page.screenshot({ path: path.join(screenshotDir, 'settings.png'), fullPage: true });

        // Every kind shows the answer's texts as they are.
        const text = byId(page, `${product}t'ext`);
        assert.strictEqual(await text.getAttribute('value'), 'a"b\' <script>alert(1)</script> &amp;\nend');
        assert.strictEqual(await page.locator('.label.form-error .field-name').first().textContent(), '<i>Name</i> & "q"');
        assert.strictEqual(await page.locator('.form-error-description').textContent(), 'bad "value" <b>');
        assert.strictEqual(await byId(page, `${product}pw`).inputValue(), '', 'a password is never shown');
        assert.strictEqual(await page.locator(`input[type="hidden"][name="${product.replace(/"/g, '\\"')}hid"]`).inputValue(), 'h"idden <x>');
        assert.strictEqual(await page.locator('.param').nth(1).textContent(), '<b>static</b> & \'text\'');
        assert.strictEqual(await page.locator('h3').first().textContent(), 'Don\'t <b>"Moxel"</b> & co\ntwo');
        assert.strictEqual(await page.locator('input[name="product_list"]').inputValue(), '"p\'1 \\"x\\"" solo ');

        // The check box enables its nested settings, groups included; "True" does not tick.
        const box = byId(page, `${product}b"ool`);
        const nested = [byId(page, `${product}n'ested`), byId(page, `${product}in_group`)];
        assert(await box.isChecked());
        for (const field of nested)
            assert(await field.isEnabled(), 'nested settings of a ticked box are enabled');
        await box.uncheck();
        for (const field of nested)
            assert(await field.isDisabled(), 'unticking disables the nested settings');
        await box.check();
        assert(!(await byId(page, `${product}caps`).isChecked()));

        // The select shows the nested settings of its choice only; a choice without them shows none.
        const select = byId(page, `${product}e<num>`);
        const group = byId(page, `${product}e<num>_c'2`);
        assert.strictEqual(await select.inputValue(), 'c\'2');
        assert(await group.isVisible(), 'the chosen choice shows its nested settings');
        await select.selectOption('c\'1');
        assert(!(await group.isVisible()), 'another choice hides them');
        await select.selectOption('c\'2');
        assert(await group.isVisible());

        // Cancelling asks first; declining stays on the page.
        let question = null;
        page.once('dialog', (dialog) => { question = dialog.message(); dialog.dismiss(); });
        await page.click('#settings_cancel');
        assert.strictEqual(question, 'Product installation was not finished.\nCancel anyway?');
        assert.strictEqual(page.url(), `${base}/cp.html`);

        // One control of each kind filled and posted.
        await text.fill('  new "v" <b>&\' ');
        await byId(page, `${product}pw`).fill(' p"w<d> ');
        await byId(page, `${product}caps`).check();
        await byId(page, `${product}in_group`).fill(' 8081 ');
        await byId(page, `${product}deep`).fill('x@example.com');
        await byId(page, 'solo_own').fill('\t/srv/a b  ');
        // While the back end works the form cannot be sent again, and says that it is busy.
        const busy = await watchBusy(page, '#settings_submit');
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#settings_submit')]);
        assert(busy.some((state) => state.disabled && state.noteShown), 'the form was busy');
        assert.strictEqual(page.url(), `${base}/cp.html`, 'an accepted form goes to the current page');
        const p = 'p\'1 "x"';
        assert.deepStrictEqual(await postedSettings(page, requests()), [
            [p, 't\'ext', '  new "v" <b>&\' '],
            [p, 'pw', ' p"w<d> '],
            [p, 'b"ool', 'true'],
            [p, 'n\'ested', 'http://x/?a=1&b=\'2\''],
            [p, 'in_group', ' 8081 '],
            [p, 'caps', 'true'],
            [p, 'e<num>', 'c\'2'],
            [p, 'deep', 'x@example.com'],
            [p, 'hid', 'h"idden <x>'],
            [p, 'odd', ''],
            [p, 'broken', ''],
            [p, 'names', ''],
            [p, 'unnamed', ''],
            ['solo', 'own', '\t/srv/a b  '],
        ]);

        // An unticked box means no; it disables its nested settings, which are then sent empty.
        await byId(page, `${product}b"ool`).uncheck();
        await byId(page, `${product}caps`).uncheck();
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#settings_submit')]);
        const posted = await postedSettings(page, requests());
        assert.deepStrictEqual(posted.filter((s) => ['b"ool', 'n\'ested', 'in_group', 'caps'].includes(s[1])),
            [[p, 'b"ool', 'false'], [p, 'n\'ested', ''], [p, 'in_group', ''], [p, 'caps', 'false']]);

        // A value longer than the field takes is refused, not cut: nothing is sent, and the page says so.
        const sent = requests().length;
        await text.fill('v'.repeat(16385));
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#settings_submit')]);
        assert.strictEqual(requests().slice(sent).includes('set_component_params'), false, 'nothing was sent');
        assert.strictEqual((await page.locator('.msg-warning').textContent()).trim(),
            'A value you entered is longer than 16384 bytes and was not sent. Please shorten it.');
    } finally {
        server.kill('SIGTERM');
    }
}

// A default of 3,000 bytes, which its setting's max-length allows, is sent whole when left as it is.
async function longDefault(browser, work, errors) {
    const value = 'Welcome. ' + 'D'.repeat(2991);
    const answer = path.join(work, 'long-default.xml');
    fs.writeFileSync(answer, '<?xml version="1.0" encoding="UTF-8" ?><dizadizezeroz status="ok"><products>' +
        `<product id="moxel" name="Moxel"><settings><setting id="motd" type="string" value="${value}">` +
        '<name>Message of the day</name></setting></settings></product></products></dizadizezeroz>');
    const { server, base, requests } = await startServer(work, 'params', {},
        { ANSWER_get_components_settings: answer });
    try {
        const page = await newPage(browser, errors);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/cp.html`, { waitUntil: 'load' });
        assert.strictEqual(await byId(page, 'moxel_motd').inputValue(), value);
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#settings_submit')]);
        assert.deepStrictEqual(await postedSettings(page, requests()), [['moxel', 'motd', value]]);
    } finally {
        server.kill('SIGTERM');
    }
}

// A setting the back end refuses without a message of its own is marked with one; one beyond a bound
// says which.
async function rejectedSettings(browser, work, errors) {
    const { server, base } = await startServer(work, 'params',
        { get_components_settings: 'settings-bad-values.xml', set_component_params: 'settings-bad-values.xml' });
    try {
        const page = await newPage(browser, errors);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/cp.html`, { waitUntil: 'load' });
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#settings_submit')]);
        const rows = page.locator('.label.form-error');
        assert.deepStrictEqual(await rows.locator('.field-name').allTextContents(),
            ['Theme', 'nick', 'port', 'HTTP port']);
        assert.deepStrictEqual(await page.locator('.form-error-description').allTextContents(),
            ['Bad Theme - The value must be one of: light, dark.', 'Bad nick',
                'The value must be a whole number.', 'The value must be a whole number from 1 to 65535.']);
        assert.strictEqual(await byId(page, 'moxel_port').inputValue(), '80o8', 'the value stays as typed');
        await page.screenshot({ path: path.join(screenshotDir, 'settings-rejected.png'), fullPage: true });
    } finally {
        server.kill('SIGTERM');
    }
}

async function examinePage(browser, work, errors) {
    const { server, base, requests } = await startServer(work, 'examine',
        { get_pre_examine: 'examine.xml', set_pre_examine: 'examine-warning.xml' });
    try {
        const page = await newPage(browser, errors);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/examine.html`, { waitUntil: 'load' });
        assert.deepStrictEqual(await page.locator('.warning-name').allTextContents(), ['disk space', 'ports']);
        assert(!(await page.locator('.error-description').isVisible()));
        await page.screenshot({ path: path.join(screenshotDir, 'examine.png'), fullPage: true });

        // Without the box the back end asks again and the box is marked.
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#examine_submit')]);
        assert(requests().includes('<examine ignore="false" />'));
        assert(await page.locator('.label.form-error #strong_yes').isVisible());
        assert.strictEqual(await page.locator('.error-description').textContent(),
            'Select the checkbox to continue the installation.');
        await page.screenshot({ path: path.join(screenshotDir, 'examine-unconfirmed.png'), fullPage: true });

        await page.check('#strong_yes');
        await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#examine_submit')]);
        assert(requests().includes('<examine ignore="true" />'));
    } finally {
        server.kill('SIGTERM');
    }
}

fs.mkdirSync(screenshotDir, { recursive: true });
runInBrowser(nodeModules, 'moxel-settings-', async (browser, work) => {
    const errors = [];
    await settingsPage(browser, work, errors);
    await longDefault(browser, work, errors);
    await rejectedSettings(browser, work, errors);
    await examinePage(browser, work, errors);
    assert.deepStrictEqual(errors, [], 'no script errors');
    console.log('browser settings tests passed');
});
