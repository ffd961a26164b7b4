// The component pages in Debian's headless Chromium behind the scripted back end: the trees drawn from
// stored answers, selecting and deselecting, radio groups, group choices, the dependency warning and
// the old-patch confirmation; the "component_selection" each submit sends is checked field by field, and
// a confirmed Cancel resets the back end.
// A screenshot of each page is kept in SCREENSHOT_DIR.
//   node browser-components.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR SCREENSHOT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, launchChromium, collectErrors } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, screenshotDir] = process.argv.slice(2);

const secret = 'componentsbrowsersecret00000';

function decodeXml(text) {
    return text.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>')
        .replace(/&amp;/g, '&');
}

function attributes(text) {
    const out = {};
    for (const match of text.matchAll(/(\w+)=(?:"([^"]*)"|'([^']*)')/g))
        out[match[1]] = decodeXml(match[2] !== undefined ? match[2] : match[3]);
    return out;
}

// The last "component_selection" the back end received: the old-patch answer (null without one) and
// each product's [id, state] pairs in request order.
function lastSelection(requestsFile) {
    const requests = fs.readFileSync(requestsFile, 'utf8');
    const start = requests.lastIndexOf('<command value="component_selection"');
    assert(start >= 0, 'a component_selection was sent');
    const request = requests.slice(start, requests.indexOf('</request>', start));
    const selection = { confirm: null, products: {} };
    let product = null;
    for (const match of request.matchAll(/<(reinstall_old_patch|product|component)\s([^>]*?)\/?>/g)) {
        const values = attributes(match[2]);
        if (match[1] === 'reinstall_old_patch')
            selection.confirm = values.confirm;
        else if (match[1] === 'product')
            product = selection.products[values.id] = [];
        else
            product.push([values.id, values.state]);
    }
    return selection;
}

// The drawn row of a component, by its label.
function row(page, name) {
    return page.locator('li.component', { has: page.locator('label.component-name', { hasText: name }) });
}

function groupHeader(page, name) {
    return page.locator('.group-header', { has: page.locator('.group-name', { hasText: name }) });
}

const cases = [
    {
        name: 'select page as drawn',
        url: '/select_components.html?unit=components.xml',
        selection: {
            confirm: null,
            products: {
                moxel: [['base', 'install'], ['agent', 'leave'], ['apache', 'remove'], ['nginx', 'install'],
                    ['mail', 'leave'], ['webmail <&> "rc"', 'leave']],
                tools: [['lint', 'install']],
            },
        },
        async check(page) {
            assert.deepStrictEqual(await row(page, 'agent').locator('option').allTextContents(),
                ['Install', 'Leave It Installed', 'Remove']);
            assert(await row(page, 'base').locator('select').isDisabled(), 'a required component is locked');
            assert(await row(page, 'base').locator('option[value="not-supported"]').isDisabled());
            assert.deepStrictEqual(await row(page, 'mail description').locator('option').allTextContents(),
                ['Install', 'Do Not Install']);
            assert(await row(page, 'nginx').locator('input[type="radio"]').isChecked());
            assert(!(await row(page, 'apache').locator('input[type="radio"]').isChecked()));
            assert.strictEqual(await groupHeader(page, 'mail group').locator('.group-hint').textContent(),
                ' (0 of 2 selected)');
            assert(await row(page, 'nginx').isVisible(), 'a group with changes starts expanded');
            assert(!(await row(page, 'mail description').isVisible()), 'a group without changes starts collapsed');
            assert(await row(page, 'webmail <&> "rc" description').count() === 1, 'names show as text');
        },
    },
    {
        name: 'add page leaves installed components marked for install',
        url: '/add_components.html?unit=components.xml',
        selection: {
            confirm: null,
            products: {
                moxel: [['base', 'leave'], ['agent', 'leave'], ['apache', 'remove'], ['nginx', 'install'],
                    ['mail', 'leave'], ['webmail <&> "rc"', 'leave']],
                tools: [['lint', 'install']],
            },
        },
    },
    {
        name: 'select, deselect, radio and group choices',
        url: '/select_components.html?unit=components.xml',
        async act(page) {
            await row(page, 'apache').locator('input[type="radio"]').check();
            await row(page, 'agent').locator('select').selectOption('remove');
            await groupHeader(page, 'mail group').locator('.group-toggle').click();
            await groupHeader(page, 'clients group').locator('.group-toggle').click();
            await groupHeader(page, 'mail group').locator('select').selectOption('remove');
            await groupHeader(page, 'mail group').locator('select').selectOption('install');
            await row(page, 'webmail').locator('select').selectOption('leave');
            await row(page, 'lint').locator('input[type="checkbox"]').uncheck();
        },
        async check(page) {
            assert(!(await row(page, 'nginx').locator('input[type="radio"]').isChecked()));
            assert.strictEqual(await groupHeader(page, 'mail group').locator('.group-hint').textContent(),
                ' (1 of 2 selected)');
            assert.strictEqual(await groupHeader(page, 'mail group').locator('select').inputValue(), '');
        },
        selection: {
            confirm: null,
            products: {
                moxel: [['base', 'install'], ['agent', 'remove'], ['apache', 'install'], ['nginx', 'leave'],
                    ['mail', 'install'], ['webmail <&> "rc"', 'leave']],
                tools: [['lint', 'leave']],
            },
        },
    },
    {
        name: 'update page draws only updates as check boxes',
        url: '/update_components.html?unit=components.xml',
        async act(page) {
            await row(page, 'agent').locator('input[type="checkbox"]').check();
        },
        async check(page) {
            assert.strictEqual(await page.locator('select').count(), 0);
            assert.strictEqual(await groupHeader(page, 'mail group').count(), 0, 'a group without updates is left out');
            assert(await row(page, 'base').locator('input').isDisabled());
        },
        selection: {
            confirm: null,
            products: {
                moxel: [['base', 'install'], ['agent', 'install'], ['apache', 'remove'], ['nginx', 'install']],
                tools: [['lint', 'install']],
            },
        },
    },
    {
        name: 'check boxes of a product without uninstall support',
        url: '/select_components.html?unit=components-plain.xml',
        async act(page) {
            assert(!(await row(page, 'old').isVisible()), 'installed components start hidden');
            await page.locator('.only-not-installed input').uncheck();
            assert(await row(page, 'old').isVisible());
            assert(await row(page, 'old').locator('input').isDisabled());
            await groupHeader(page, 'g').locator('.group-toggle').click();
            await groupHeader(page, 'g').locator('input[type="checkbox"]').check();
            assert.strictEqual(await groupHeader(page, 'g').locator('.group-hint').textContent(), ' (2 of 2 selected)');
            await row(page, 'y').locator('input').uncheck();
        },
        selection: {
            confirm: null,
            products: { plain: [['old', 'install'], ['x', 'install'], ['y', 'leave']] },
        },
    },
    {
        name: 'dependency warning, hostile texts and the old-patch confirmation',
        url: '/select_components.html?unit=components-hostile.xml',
        async check(page) {
            const warning = page.locator('#dependencies_warning');
            assert(await warning.isVisible());
            assert((await page.locator('#dependencies_add strong').textContent())
                .includes('Needs <img src=x onerror=alert(1)> & "more"'));
            assert.strictEqual(await warning.locator('img').count(), 0);
            assert.strictEqual(await page.locator('.product-name').first().textContent(), 'Pro "duct" </script>');
            assert(await groupHeader(page, 'outer').locator('select').isDisabled(), 'nothing in it can change');
            assert.strictEqual(await row(page, 'Say "hi"').locator('label').innerText(),
                'Say "hi", it\'s\nnew </script><script>alert(1)</script> back\\slash \u2028end');
            await page.locator('#force_old_patch').check();
        },
        selection: {
            confirm: 'true',
            products: { 'p"1': [["a'b c", 'install'], ['deep', 'install']], bare: [] },
        },
    },
    {
        name: 'old-patch question left unticked',
        url: '/select_components.html?unit=components-hostile.xml',
        selection: {
            confirm: 'false',
            products: { 'p"1': [["a'b c", 'install'], ['deep', 'install']], bare: [] },
        },
    },
];

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-components-'));
    fs.mkdirSync(screenshotDir, { recursive: true });
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const commands = path.join(work, 'commands');
    const server = spawn(serverProgram, [String(port), answersDir, commands], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, { WEB_SECRET: secret, ASAN_OPTIONS: 'verify_asan_link_order=0' }),
    });
    let browser = null;
    try {
        browser = await launchChromium(nodeModules);
        await waitForPort(port);
        const errors = [];
        const dialogs = [];
        const context = await browser.newContext();
        const page = await context.newPage();
        // Pages other than the component pages are not built here: the summary is missing.
        collectErrors(page, errors, ['/summary.html']);
        let acceptDialogs = false;
        page.on('dialog', (dialog) => {
            dialogs.push(dialog.message());
            if (acceptDialogs)
                dialog.accept();
            else
                dialog.dismiss();
        });
        await page.goto(`${base}/?secret=${secret}`);

        for (const c of cases) {
            await page.goto(base + c.url);
            if (c.act)
                await c.act(page);
            if (c.check)
                await c.check(page);
            const shot = c.name.replace(/[^a-z]+/g, '-');
            await page.screenshot({ path: path.join(screenshotDir, `${shot}.png`), fullPage: true });
            await Promise.all([page.waitForURL(`${base}/summary.html`), page.click('#continue_button')]);
            assert.deepStrictEqual(lastSelection(`${commands}.requests`), c.selection, c.name);
        }

        // Cancelling asks first; dismissing stays on the page.
        await page.goto(`${base}/add_components.html?unit=components.xml`);
        await page.click('#cancel_button');
        assert.strictEqual(page.url(), `${base}/add_components.html?unit=components.xml`);
        assert.deepStrictEqual(dialogs, ['The addition or removal of components was not finished.\nCancel anyway?']);
        assert(!fs.readFileSync(commands, 'utf8').includes('clear'));
        // Confirmed, it resets the back end and goes to the summary.
        acceptDialogs = true;
        await Promise.all([page.waitForURL(`${base}/summary.html`), page.click('#cancel_button')]);
        assert(fs.readFileSync(commands, 'utf8').split('\n').includes('clear'), 'the back end was reset');

        assert.deepStrictEqual(errors, [], 'no script errors or failed loads');
        console.log('browser component page tests passed');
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
