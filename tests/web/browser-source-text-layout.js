// Texts of the installation source and of the package tools as Debian's headless Chromium draws them
// in the wizard's translated pages, behind the scripted back end started with that locale in its
// environment:
// - in Hebrew and Arabic pages, product names, codenames and versions, release labels, installation
//   types, component and group descriptions, fieldset legends, setting names, values and choices, the
//   examination's warnings, every apt line of the operations log on the progress, finish and error pages
//   and the paths in its translated lines read left to right, their closing punctuation and parentheses
//   where the text has them; the page's own labels read right to left; a release list too narrow for its
//   option shows the option's start;
// - in German and Arabic pages, with a product name of 200 characters, no row label of the products and
//   types pages is broken inside a word.
// The order is taken from the boxes of the characters as drawn. A page that fails leaves its
// screenshot in OUTPUT_DIR/<locale>.
//   node browser-source-text-layout.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR OUTPUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, waitUntil, collectErrors, runInBrowser } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, outputDir] = process.argv.slice(2);

const secret = 'sourcetextlayoutsourcetextla';
const productName = 'Moxel Edition 2026.';
const releaseName = 'Moxel Example Enterprise Server';
const longReleaseName = 'Moxel Example Enterprise Server for Hosting Providers with Many Sites';
const longProductName = ('Moxel Example Enterprise Hosting Server Edition for Providers. ').repeat(4).slice(0, 200);
const aptError = 'E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?';
const aptFailure = 'Err:1 http://deb.example bookworm/main amd64 moxel-base 1.0 (404 Not Found).';
// Lines of the installer's own log in Hebrew, each naming a path: one of the whole log, one of a poll.
const journalPath = '/var/cordavine/run-journal';
const journalLine = 'הפעלה קודמת של Moxel Installer הופסקה לפני שסיימה להתקין את Moxel. ' +
    `השלבים שנותרו, הרשומים ב-${journalPath}, יבוצעו תחילה.`;
const packagesPath = '/root/cordavine/packages';
const packagesLine = `קורא את המידע על החבילות מהספרייה ${packagesPath}...`;

function xmlEscape(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function answer(children) {
    return `<?xml version="1.0" encoding="UTF-8" ?><dizadizezeroz status="ok">${children}</dizadizezeroz>\n`;
}

// A product with installation types, and one without whose release list is too narrow for its options.
function releases() {
    return answer('<products>' +
        `<product name="${xmlEscape(productName)}" id="moxel" selected="true"><releases>` +
        `<release id="m1" version="18.0" name="${releaseName}" display_tag="64-bit" codename="One" ` +
        'selected="true" action="install"><installation_types>' +
        '<type name="Full (all components)." description="Everything (the panel, mail and DNS)." />' +
        '</installation_types></release></releases></product>' +
        `<product name="${xmlEscape(longProductName)}" id="long" selected="true"><releases>` +
        `<release id="l1" version="1.0" name="${longReleaseName}" display_tag="64-bit" codename="Old" ` +
        'action="install" />' +
        `<release id="l2" version="2.0" name="${longReleaseName}" display_tag="32-bit" codename="New" ` +
        'selected="true" action="install" />' +
        '</releases></product></products>');
}

function components() {
    return answer('<products>' +
        `<product id="moxel" name="${xmlEscape(productName)}" action="install" uninstall_support="true">` +
        '<components><component id="mail" action="install" installed="true" markedForInstall="true" ' +
        'uninstall_support="true" description="Mail server (Postfix and Dovecot)." />' +
        '<group name="web" description="Web server (choose one)."><component id="apache" ' +
        'action="install" installed="false" markedForInstall="true" uninstall_support="true" ' +
        'description="Apache (with PHP)." /></group></components></product></products>');
}

function settings() {
    return answer(`<products><product id="moxel" name="${xmlEscape(productName)}"><components>` +
        '<component id="base" description="Mail server (Postfix and Dovecot)."><settings>' +
        '<setting id="title" type="string" value="My site (test)."><name>Site title (shown in the browser tab ' +
        'and on every page).</name></setting>' +
        '<setting id="note" type="static-text" value="Read the notes (twice)."><name>Notes (read them).</name>' +
        '</setting>' +
        '<setting id="db" type="enum" value="pg"><name>Database (server).</name>' +
        '<choice id="pg"><name>PostgreSQL (15).</name></choice></setting>' +
        '</settings></component></components></product></products>');
}

// The progress page running, finished and failed, in that order of requests.
function progress() {
    const state = (status) => answer('<products>' +
        `<product id="moxel" name="${xmlEscape(productName)}" action="install" version="18.0" ` +
        `codename="One (LTS)."><progress status="${status}" percentage="40" /></product></products>` +
        `<console>${xmlEscape(`${aptFailure}<br />\n${journalLine}<br />\n${aptError}<br />\n`)}</console>`);
    return state('in_progress') + state('completed') + state('failed');
}

// The poll's new lines: a translated line and an apt line first, nothing after.
function progressDelta() {
    const poll = (text) => answer('<products><product id="moxel"><progress status="in_progress" percentage="50" />' +
        `</product></products><console>${xmlEscape(`"${text}"`)}</console>`);
    return poll(`${packagesLine}<br>\\n${aptError}<br>\\n`) + poll('');
}

function examination() {
    return answer('<examine><warnings><warning name="Disk space (low)."><error>Only 2 GB (of 10 GB) are free.' +
        '</error></warning></warnings></examine>');
}

// How the characters of each element's text follow one another as drawn: each after the one before it
// on the same line, in the reading direction, or on a line below it. Texts inside the elements `besides`
// names are left out; with a `part`, only the characters of that part of the element's text count. Run
// in the page; one text per element that does not, with what it found.
function misordered({ selector, besides, rightToLeft, part }) {
    const elements = document.querySelectorAll(selector);
    const faults = elements.length === 0 ? [`nothing matches ${selector}`] : [];
    for (const element of elements) {
        const boxes = [];
        const partStart = part ? element.textContent.indexOf(part) : 0;
        const counted = (at) => !part || (partStart >= 0 && at >= partStart && at < partStart + part.length);
        const texts = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let text = texts.nextNode(), offset = 0; text; offset += text.length, text = texts.nextNode()) {
            if (besides && text.parentElement.closest(besides))
                continue;
            for (let i = 0; i < text.length; ++i) {
                if (/\s/.test(text.data[i]) || !counted(offset + i))
                    continue;
                const range = document.createRange();
                range.setStart(text, i);
                range.setEnd(text, i + 1);
                const box = range.getClientRects()[0];
                if (box && box.width > 0)
                    boxes.push({ character: text.data[i], box });
            }
        }
        if (boxes.length === 0) {
            faults.push(`${selector}${part ? ` "${part}"` : ''}: nothing drawn`);
            continue;
        }
        for (let i = 1; i < boxes.length; ++i) {
            const before = boxes[i - 1].box;
            const now = boxes[i].box;
            const sameLine = Math.abs(now.top - before.top) < before.height / 2;
            const follows = sameLine ? (rightToLeft ? now.right <= before.right + 0.5 : now.left >= before.left - 0.5)
                : now.top > before.top;
            if (!follows) {
                faults.push(`${selector} "${(part || element.textContent.trim()).slice(0, 60)}": ` +
                    `"${boxes[i].character}" is drawn ${sameLine ? 'before' : 'above'} "${boxes[i - 1].character}"`);
                break;
            }
        }
    }
    return faults;
}

// The words of each row label of the products list that the page draws on more than one line. Run in
// the page.
function brokenLabelWords() {
    const broken = [];
    const labels = document.querySelectorAll('#products_list th, #products_list label');
    for (const label of labels) {
        const texts = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
        for (let text = texts.nextNode(); text; text = texts.nextNode()) {
            for (const match of text.data.matchAll(/\S+/g)) {
                const range = document.createRange();
                range.setStart(text, match.index);
                range.setEnd(text, match.index + match[0].length);
                const tops = new Set(Array.from(range.getClientRects(), (box) => Math.round(box.top)));
                if (tops.size > 1)
                    broken.push(`"${match[0]}" on ${tops.size} lines`);
            }
        }
    }
    return { labels: labels.length, broken };
}

// The element that shows a control's text: a select's chosen option, or the control itself.
async function textOf(page, selector) {
    const tag = await page.locator(selector).evaluate((element) => element.tagName);
    return page.locator(tag === 'SELECT' ? `${selector} option:checked` : selector);
}

// A picture of the control as drawn, with the element that shows its text changed by `change`, run in
// the page with that element; the element is put back after.
async function controlPicture(page, selector, change = () => {}) {
    const shown = await textOf(page, selector);
    const saved = await shown.evaluate((element) => [element.textContent, element.value, element.getAttribute('dir')]);
    await shown.evaluate(change);
    const picture = await page.locator(selector).screenshot();
    await shown.evaluate((element, [text, value, dir]) => {
        if (element.tagName === 'INPUT')
            element.value = value;
        else
            element.textContent = text;
        if (dir === null)
            element.removeAttribute('dir');
        else
            element.setAttribute('dir', dir);
    }, saved);
    return picture;
}

// Each control shows its text of the source as it reads left to right: as it shows it set so. The
// release list too narrow for its option shows the option's start, so that a change to its end leaves
// the picture as it is and one to its start does not.
async function controlFaults(page, selectors, narrow) {
    const faults = [];
    for (const selector of selectors) {
        const shown = await controlPicture(page, selector);
        if (!shown.equals(await controlPicture(page, selector, (element) => element.setAttribute('dir', 'ltr'))))
            faults.push(`${selector} does not show its text as it reads`);
    }
    if (!narrow)
        return faults;
    const shown = await controlPicture(page, narrow);
    const endChanged = await controlPicture(page, narrow,
        (element) => { element.textContent = element.textContent.slice(0, -8) + 'X'.repeat(8); });
    const startChanged = await controlPicture(page, narrow,
        (element) => { element.textContent = 'X'.repeat(8) + element.textContent.slice(8); });
    if (!shown.equals(endChanged) || shown.equals(startChanged))
        faults.push(`the release list ${narrow} does not show the start of its option`);
    return faults;
}

async function startServer(locale, work) {
    const port = await freePort();
    const name = `${locale === 'ar' ? 'ar_EG' : locale}.UTF-8`;
    const env = Object.assign({}, process.env, {
        LANG: name, LC_ALL: name, WEB_SECRET: secret, ASAN_OPTIONS: 'verify_asan_link_order=0',
    });
    const files = {
        get_releases_list: releases(), get_components_list: components(),
        get_components_settings: settings(), get_progress: progress(), get_progress_delta: progressDelta(),
        get_pre_examine: examination(),
    };
    for (const [command, text] of Object.entries(files)) {
        const file = path.join(work, `${locale}-${command}.xml`);
        fs.writeFileSync(file, text);
        env[`ANSWER_${command}`] = file;
    }
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, `commands-${locale}`)],
        { stdio: ['ignore', 'ignore', 'inherit'], env });
    await waitForPort(port);
    return { server, base: `http://127.0.0.1:${port}` };
}

// Texts of the source on each page, read left to right (an entry is a selector, or one and the elements
// inside it whose texts are left out); the page's own labels, right to left; controls that show a text
// of the source, and a release list too narrow for its option.
const productTexts = ['#products_list .product b', '#products_list td:has(> select[hidden])', '#moxel_itypes_desc'];
const rightToLeftPages = [
    ['/iup.html', productTexts, ['#products_list th'], [['#itypes_moxel', '#rels_long'], '#rels_long']],
    ['/installation_types.html', productTexts, ['#products_list th'], null],
    ['/summary.html', [['#products_summary th', 'span']], [], null],
    ['/select_components.html', ['.product-name', '.component-name', '.group-name'], [], null],
    ['/cp.html', ['#settings_container h3', 'legend', '.field-name', '.param'], [],
        [['#moxel_db', '#moxel_title']]],
    ['/examine.html', ['.warning-name', '.msg-warning > div:not([class])'], [], null],
];
const progressPages = ['running', 'finished', 'failed'];

async function checkPage(page, locale, name, checks) {
    const faults = [];
    for (const [text, rightToLeft] of checks) {
        const [selector, besides, part] = Array.isArray(text) ? text : [text, null, null];
        faults.push(...await page.evaluate(misordered, { selector, besides, rightToLeft, part }));
    }
    return faults.map((fault) => `${locale} ${name}: ${fault}`);
}

async function screenshotOnFault(page, locale, name, faults) {
    if (faults.length === 0)
        return faults;
    const shot = path.join(outputDir, locale, `${name.replace(/^\/|\.html.*$/g, '')}.png`);
    await page.screenshot({ path: shot, fullPage: true });
    return [...faults, `${locale} ${name}: screenshot ${shot}`];
}

async function withLocale(browser, work, locale, use) {
    fs.mkdirSync(path.join(outputDir, locale), { recursive: true });
    const { server, base } = await startServer(locale, work);
    try {
        const errors = [];
        const page = await (await browser.newContext()).newPage();
        collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);
        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/summary.html`, { waitUntil: 'load' });
        const faults = await use(page, base);
        assert.deepStrictEqual(errors, [], `${locale}: no script error, no failed request`);
        return faults;
    } finally {
        server.kill('SIGTERM');
    }
}

async function rightToLeftFaults(page, base, locale) {
    const faults = [];
    assert.strictEqual(await page.evaluate(() => document.dir), 'rtl', locale);
    for (const [url, sourceTexts, ownTexts, controls] of rightToLeftPages) {
        await page.goto(base + url);
        const checks = [...sourceTexts.map((selector) => [selector, false]),
            ...ownTexts.map((selector) => [selector, true])];
        const pageFaults = await checkPage(page, locale, url, checks);
        if (controls)
            pageFaults.push(...(await controlFaults(page, ...controls)).map((fault) => `${locale} ${url}: ${fault}`));
        faults.push(...await screenshotOnFault(page, locale, url, pageFaults));
    }
    for (const state of progressPages) {
        await page.goto(`${base}/install_progress.html`);
        // The running page's poll adds its apt line to those of the whole log.
        if (state === 'running')
            await waitUntil(page, (parts) => document.getElementById('console').textContent.split('E: ').length > parts, 2);
        const lines = await page.evaluate(() => document.getElementById('console').textContent);
        assert(lines.includes(aptError.slice(0, 20)) && lines.includes('Err:1'), `${locale} ${state}: ${lines}`);
        // Each apt line and each path of a translated line reads left to right.
        const logParts = [aptFailure, aptError, journalPath, ...(state === 'running' ? [packagesPath] : [])];
        const pageFaults = await checkPage(page, locale, `progress ${state}`,
            [[['#progress_table th', 'span'], false], ...logParts.map((part) => [['#console', null, part], false]),
                ['#content h3', true]]);
        faults.push(...await screenshotOnFault(page, locale, `progress-${state}`, pageFaults));
    }
    return faults;
}

async function labelFaults(page, base, locale) {
    const faults = [];
    for (const url of ['/iup.html', '/installation_types.html']) {
        await page.goto(base + url);
        const { labels, broken } = await page.evaluate(brokenLabelWords);
        assert(labels >= 3, `${locale} ${url}: row labels found: ${labels}`);
        faults.push(...await screenshotOnFault(page, locale, url,
            broken.map((word) => `${locale} ${url}: the label word ${word}`)));
    }
    return faults;
}

runInBrowser(nodeModules, 'moxel-source-texts-', async (browser, work) => {
    const faults = [];
    for (const locale of ['he_IL', 'ar'])
        faults.push(...await withLocale(browser, work, locale, (page, base) => rightToLeftFaults(page, base, locale)));
    for (const locale of ['de_DE', 'ar'])
        faults.push(...await withLocale(browser, work, locale, (page, base) => labelFaults(page, base, locale)));
    assert(faults.length === 0, `texts drawn out of their order or broken:\n${faults.join('\n')}`);
    console.log('browser source text layout tests passed');
});
