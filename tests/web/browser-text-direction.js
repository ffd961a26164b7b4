// The layout of the wizard's pages in languages written right to left (Hebrew, Arabic) and left to right,
// in Debian's headless Chromium behind the scripted back end started with that locale in its environment:
// on every page with a heading, and on the login page with its introduction (also after a refused login),
// no heading overlaps the logo; on the component pages a component's status mark keeps apart from its
// control, its list of actions from its name and its name from its state hint, a product's heading stands
// where the lines begin and the Back button is drawn as the others; form labels keep apart from their fields. On left-to-right
// pages the rules written for right-to-left pages move nothing.
// A page that fails leaves its screenshot in OUTPUT_DIR/<locale>.
//   node browser-text-direction.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR OUTPUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, launchChromium, collectErrors } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, outputDir] = process.argv.slice(2);

const secret = 'textdirectiontextdirectionte';

// Every page of a logged-in browser that has a heading.
const pages = ['/summary.html', '/preferences.html', '/iup.html', '/installation_types.html',
    '/select_components.html?unit=components.xml', '/update_components.html?unit=components.xml',
    '/add_components.html?unit=components.xml', '/cp.html?unit=settings.xml', '/examine.html?unit=examine.xml',
    '/install_progress.html?unit=progress-running.xml'];

// Whether each locale is written right to left. Besides English, the left-to-right locales whose long
// headings or login introductions reach as far as the logo.
const locales = [['he_IL', true], ['ar', true], ['en_US', false], ['cs_CZ', false], ['el_GR', false],
    ['es_ES', false], ['fr_FR', false], ['hu_HU', false], ['uk_UA', false]];

// Closer than this, two parts of a line read as one.
const minimumGap = 3;

// What a page shows wrongly, one text per fault; run in the page.
function layoutFaults(minimum) {
    const faults = [];
    const visible = (element) => element && element.getClientRects().length > 0 &&
        element.getBoundingClientRect().width > 0;
    const describe = (element) => `${element.tagName.toLowerCase()}${element.id ? '#' + element.id : ''}` +
        ` "${element.textContent.trim().slice(0, 40)}"`;
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const gap = (a, b) => Math.max(a.left - b.right, b.left - a.right);
    const keepApart = (first, second, what) => {
        if (!visible(first) || !visible(second))
            return;
        const between = gap(first.getBoundingClientRect(), second.getBoundingClientRect());
        if (between < minimum)
            faults.push(`${what}: ${describe(first)} and ${describe(second)} are ${between.toFixed(1)} px apart`);
    };

    // The boxes of the text itself: a heading's own box spans the header's width however short its text.
    const textBoxes = (element) => {
        const boxes = [];
        const texts = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let text = texts.nextNode(); text; text = texts.nextNode()) {
            const range = document.createRange();
            range.selectNodeContents(text);
            boxes.push(...range.getClientRects());
        }
        return boxes;
    };

    const logo = document.querySelector('#header .logo');
    if (visible(logo)) {
        for (const heading of document.querySelectorAll('#header h1, #header h2, #header .login-intro')) {
            if (textBoxes(heading).some((box) => overlap(box, logo.getBoundingClientRect())))
                faults.push(`the heading ${describe(heading)} overlaps the logo`);
        }
    }
    for (const row of document.querySelectorAll('li.component')) {
        const status = row.querySelector(':scope > .status');
        keepApart(status, status && status.nextElementSibling, 'a status mark and its control');
        keepApart(row.querySelector(':scope > .component-action'), row.querySelector(':scope > .component-name'),
            'a component\'s actions and its name');
        const marker = row.querySelector(':scope > .component-marker');
        if (marker && marker.textContent !== '')
            keepApart(row.querySelector(':scope > .component-name'), marker, 'a component name and its state');
    }
    for (const toggle of document.querySelectorAll('.group-header > .group-toggle'))
        keepApart(toggle, toggle.nextElementSibling, 'a group toggle and what follows it');
    for (const actions of document.querySelectorAll('.group-header > .group-action'))
        keepApart(actions, actions.nextElementSibling, 'a group\'s actions and its name');
    for (const label of document.querySelectorAll('.form-table th label[for]'))
        keepApart(label, document.getElementById(label.htmlFor), 'a label and its field');
    // A product's heading stands where the page's lines begin, whatever the direction of its name.
    for (const heading of document.querySelectorAll('#products_tree .product-name')) {
        const box = heading.getBoundingClientRect();
        const text = textBoxes(heading);
        const offset = document.dir === 'rtl' ? box.right - Math.max(...text.map((t) => t.right)) :
            Math.min(...text.map((t) => t.left)) - box.left;
        if (text.length > 0 && offset > minimum)
            faults.push(`the heading ${describe(heading)} stands ${offset.toFixed(1)} px from where lines begin`);
    }
    // The Back button is drawn as the page's other buttons.
    const back = document.querySelector('#back_button');
    const cancel = document.querySelector('#cancel_button');
    if (visible(back) && visible(cancel)) {
        const drawn = (element) => ['background-color', 'border-radius', 'padding-left']
            .map((property) => getComputedStyle(element).getPropertyValue(property)).join(' ');
        if (drawn(back) !== drawn(cancel))
            faults.push(`the Back button is drawn as ${drawn(back)}, the Cancel button as ${drawn(cancel)}`);
    }
    return faults;
}

// The boxes of every element of the page, with the rules written for right-to-left pages and without
// them; the rules are put back after. Run in the page.
function boxesWithAndWithoutRightToLeftRules() {
    const boxes = () => Array.from(document.querySelectorAll('body *'), (element) => {
        const box = element.getBoundingClientRect();
        return `${element.tagName} ${box.left.toFixed(2)} ${box.top.toFixed(2)} ${box.width.toFixed(2)} ` +
            `${box.height.toFixed(2)}`;
    });
    const before = boxes();
    const removed = [];
    for (const sheet of document.styleSheets) {
        for (let i = sheet.cssRules.length - 1; i >= 0; --i) {
            const rule = sheet.cssRules[i];
            if (rule.selectorText && /\[dir="?rtl"?\]|:dir\(rtl\)/.test(rule.selectorText)) {
                removed.push({ sheet, i, text: rule.cssText });
                sheet.deleteRule(i);
            }
        }
    }
    const after = boxes();
    for (const { sheet, i, text } of removed.reverse())
        sheet.insertRule(text, i);
    return { before, after };
}

async function startServer(locale, work) {
    const port = await freePort();
    const name = `${locale === 'ar' ? 'ar_EG' : locale}.UTF-8`;
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, 'commands')], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, {
            LANG: name, LC_ALL: name, WEB_SECRET: secret, ASAN_OPTIONS: 'verify_asan_link_order=0',
            ANSWER_get_releases_list: path.join(answersDir, 'releases.xml'),
        }),
    });
    await waitForPort(port);
    return { server, base: `http://127.0.0.1:${port}` };
}

// The faults of the page open in `page`, each named with the page; its screenshot when there are any.
async function checkPage(page, locale, name, rightToLeft) {
    const faults = (await page.evaluate(layoutFaults, minimumGap)).map((fault) => `${locale} ${name}: ${fault}`);
    const boxes = await page.evaluate(boxesWithAndWithoutRightToLeftRules);
    const moved = boxes.before.filter((box, i) => box !== boxes.after[i]);
    if (!rightToLeft && moved.length > 0)
        faults.push(`${locale} ${name}: rules for right-to-left pages move ${moved.length} elements, ` +
            `the first ${moved[0]}`);
    // Else the comparison on left-to-right pages would find no such rules to take out.
    if (rightToLeft && moved.length === 0)
        faults.push(`${locale} ${name}: no rule for right-to-left pages was found to take out`);
    if (faults.length > 0) {
        const shot = path.join(outputDir, locale, `${name.replace(/^\/|\.html.*$/g, '')}.png`);
        await page.screenshot({ path: shot, fullPage: true });
        faults.push(`${locale} ${name}: screenshot ${shot}`);
    }
    return faults;
}

async function checkLocale(browser, locale, rightToLeft) {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-direction-'));
    fs.mkdirSync(path.join(outputDir, locale), { recursive: true });
    const { server, base } = await startServer(locale, work);
    const faults = [];
    const errors = [];
    try {
        const page = await (await browser.newContext()).newPage();
        // The scripted back end has no product icons.
        collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);
        await page.goto(`${base}/`);
        assert.strictEqual(await page.evaluate(() => document.dir), rightToLeft ? 'rtl' : 'ltr', locale);
        faults.push(...await checkPage(page, locale, 'login', rightToLeft));
        await page.fill('#login', 'nobody');
        await page.fill('#password', 'wrong');
        await Promise.all([page.waitForNavigation(), page.click('#login_submit')]);
        assert.strictEqual(await page.locator('.msg-error').count(), 1, `${locale}: the login is refused`);
        faults.push(...await checkPage(page, locale, 'login_refused', rightToLeft));

        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        for (const url of pages) {
            await page.goto(base + url);
            faults.push(...await checkPage(page, locale, url, rightToLeft));
        }
    } finally {
        server.kill('SIGTERM');
        fs.rmSync(work, { recursive: true, force: true });
    }
    assert.deepStrictEqual(errors, [], `${locale}: no script error, no failed request`);
    return faults;
}

async function main() {
    const browser = await launchChromium(nodeModules);
    const faults = [];
    try {
        for (const [locale, rightToLeft] of locales)
            faults.push(...await checkLocale(browser, locale, rightToLeft));
    } finally {
        await browser.close();
    }
    assert(faults.length === 0, `pages not laid out for the direction of their language:\n${faults.join('\n')}`);
    console.log('browser text direction layout tests passed');
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
