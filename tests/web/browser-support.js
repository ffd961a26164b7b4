// What the browser tests share: ports on 127.0.0.1, Debian's headless Chromium, and pages that
// collect script errors.
'use strict';

const net = require('net');
const path = require('path');

function freePort() {
    return new Promise((resolve) => {
        const probe = net.createServer();
        probe.listen(0, '127.0.0.1', () => {
            const port = probe.address().port;
            probe.close(() => resolve(port));
        });
    });
}

async function waitForPort(port) {
    for (let i = 0; i < 100; ++i) {
        const open = await new Promise((resolve) => {
            const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
            socket.on('error', () => resolve(false));
        });
        if (open)
            return;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('the web server did not start');
}

// Playwright gives the browser a fresh profile directory of its own.
function launchChromium(nodeModules) {
    const { chromium } = require(path.resolve(nodeModules, 'playwright-core'));
    return chromium.launch({
        executablePath: '/usr/bin/chromium',
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
}

module.exports = { freePort, waitForPort, launchChromium };
