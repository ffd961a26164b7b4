// The web wizard in every locale that has golden rows (GOLDEN_DIR/<locale>.rows), in Debian's headless
// Chromium behind the scripted back end started with that locale in its environment: the settings page
// and the component page in its three forms, each with its cancel confirmation opened. Every dialog
// shows the locale's catalogue text, broken into lines where the text has the two-character escape,
// and no page raises a script error. Screenshots and the dialogs' texts are kept in OUTPUT_DIR/<locale>.
//   node browser-locales.js SERVER_PROGRAM ANSWERS_DIR NODE_MODULES_DIR GOLDEN_DIR CATALOGUE_DIR OUTPUT_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { freePort, waitForPort, launchChromium, collectErrors } = require('./browser-support');

const [serverProgram, answersDir, nodeModules, goldenDir, catalogueDir, outputDir] = process.argv.slice(2);

const secret = 'localesbrowserlocalesbrowser';
// Up to four pages render at once in the one browser: on a busy machine a full-page screenshot has taken
// longer than Playwright's 30 s. Every action and confirmation gets this long.
const actionTimeout = 120000;

// The texts of a catalogue file: `key = "text" "more text"`, '#' comment lines, and the escapes
// \n \t \" \\ and \u{HHHH}.
function readCatalogue(file) {
    const texts = {};
    let key = null;
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const trimmed = line.trim();
        if (trimmed === '' || trimmed.startsWith('#'))
            continue;
        const entry = /^([A-Za-z0-9_]+)\s*=\s*(.*)$/.exec(trimmed);
        let rest = trimmed;
        if (entry) {
            key = entry[1];
            texts[key] = '';
            rest = entry[2];
        }
        for (const segment of rest.matchAll(/"((?:[^"\\]|\\.)*)"/g))
            texts[key] += segment[1].replace(/\\(u\{([0-9A-Fa-f]+)\}|.)/g, (all, escape, code) =>
                code ? String.fromCodePoint(parseInt(code, 16))
                    : { n: '\n', t: '\t', '"': '"', '\\': '\\' }[escape]);
    }
    return texts;
}

// English beneath, the locale's own texts on top, as the message table is built.
function webTexts(locale) {
    const texts = readCatalogue(path.join(catalogueDir, 'en_US.msg'));
    const own = path.join(catalogueDir, `${locale}.msg`);
    if (locale !== 'en_US' && fs.existsSync(own))
        Object.assign(texts, readCatalogue(own));
    return texts;
}

// The name the environment gives the locale: Arabic in the form of one of its countries.
function environmentName(locale) {
    return `${locale === 'ar' ? 'ar_EG' : locale}.UTF-8`;
}

// What the browser shows of a confirmation text: the two-character escape breaks the line.
function dialogText(text) {
    return text.replace(/\\n/g, '\n');
}

async function startServer(locale, work) {
    const port = await freePort();
    const name = environmentName(locale);
    const server = spawn(serverProgram, [String(port), answersDir, path.join(work, 'commands'), 'params'], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: Object.assign({}, process.env, {
            LANG: name, LC_ALL: name, WEB_SECRET: secret, ASAN_OPTIONS: 'verify_asan_link_order=0',
            ANSWER_get_components_settings: path.join(answersDir, 'settings.xml'),
        }),
    });
    try {
        await waitForPort(port);
    } catch (error) {
        server.kill('SIGTERM');
        throw error;
    }
    return { server, base: `http://127.0.0.1:${port}` };
}

// Clicks the control and answers the confirmation it opens with Cancel; the page stays.
async function openConfirmation(page, selector) {
    const before = page.url();
    const shown = new Promise((resolve) => page.once('dialog', (dialog) => {
        resolve(dialog.message());
        dialog.dismiss();
    }));
    await page.click(selector);
    let timer;
    const message = await Promise.race([shown, new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`${selector} opened no confirmation`)), actionTimeout);
    })]).finally(() => clearTimeout(timer));
    assert.strictEqual(page.url(), before, 'declining the confirmation stays on the page');
    return message;
}

async function checkLocale(browser, locale) {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'moxel-locales-'));
    const kept = path.join(outputDir, locale);
    fs.mkdirSync(kept, { recursive: true });
    const texts = webTexts(locale);
    const context = await browser.newContext();
    context.setDefaultTimeout(actionTimeout);
    const errors = [];
    const dialogs = {};
    let server = null;
    try {
        let base;
        ({ server, base } = await startServer(locale, work));
        const page = await context.newPage();
        // The scripted back end has no product icons.
        collectErrors(page, errors, ['/get_enabled_product_icon', '/get_disabled_product_icon']);

        await page.goto(`${base}/?secret=${secret}`);
        await page.waitForURL(`${base}/cp.html`, { waitUntil: 'load' });
        await page.screenshot({ path: path.join(kept, 'settings.png'), fullPage: true });
        dialogs.web_install_cancel_confirm = await openConfirmation(page, '#settings_cancel');

        for (const [form, key] of [['select', 'web_iup_cancel_confirm'], ['add', 'web_ac_cancel_confirm'],
            ['update', 'web_uc_cancel_confirm']]) {
            await page.goto(`${base}/${form}_components.html?unit=components.xml`);
            await page.screenshot({ path: path.join(kept, `components-${form}.png`), fullPage: true });
            dialogs[key] = await openConfirmation(page, '#cancel_button');
        }
    } finally {
        // The pages of the locales done would go on drawing beside those of the next.
        await context.close();
        if (server)
            server.kill('SIGTERM');
        fs.rmSync(work, { recursive: true, force: true });
    }
    fs.writeFileSync(path.join(kept, 'dialogs.json'), JSON.stringify(dialogs, null, 2) + '\n');
    for (const [key, message] of Object.entries(dialogs))
        assert.strictEqual(message, dialogText(texts[key]), `${locale}: ${key}`);
    assert.deepStrictEqual(errors, [], `${locale}: no script error, no failed request`);
}

// The locales a few at a time, each with a server and a browser context of its own: most of a check is
// waiting for the server and the pages.
async function checkEach(browser, locales) {
    const waiting = [...locales];
    const checker = async () => {
        while (waiting.length > 0)
            await checkLocale(browser, waiting.shift());
    };
    // A failure stops the others taking locales; those under way end and stop their servers first.
    const stopOthers = (error) => {
        waiting.length = 0;
        throw error;
    };
    const outcomes = await Promise.allSettled(
        Array.from({ length: Math.min(os.availableParallelism(), 4) }, () => checker().catch(stopOthers)));
    const failed = outcomes.find((outcome) => outcome.status === 'rejected');
    if (failed)
        throw failed.reason;
}

async function main() {
    const locales = fs.readdirSync(goldenDir).filter((name) => name.endsWith('.rows'))
        .map((name) => name.slice(0, -'.rows'.length)).sort();
    assert(locales.includes('en_US'), 'English has golden rows');
    const browser = await launchChromium(nodeModules);
    try {
        await checkEach(browser, locales);
    } finally {
        await browser.close();
    }
    console.log(`browser locale tests passed: ${locales.join(' ')}`);
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
