// Drives headless Chromium through its DevTools protocol (over a pipe, so no network port) for the
// browser tests: opens exported tours from disk and from a loopback HTTP server that this script
// starts and stops, performs real input (mouse, keys, touch), and reports what happened.
//
//   node browser_driver.js plan.json results.json
//
// The plan names a folder and a list of pages, each with steps; the results hold per page the page
// errors, dialogs, windows opened, and the outcome of each step. Exits non-zero only when the
// browser could not be driven at all; the test judges the results.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const url = require('url');
const { spawn } = require('child_process');

const plan = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const resultsFile = process.argv[3];
const TOTAL_MS = plan.totalMs || 240000;

function sleep(ms) { return new Promise(r => setTimeout(r, ms)); }

// Static files of the plan's folder on 127.0.0.1, for the duration of the run.
function startServer(root) {
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.json': 'application/json; charset=utf-8', '.css': 'text/css; charset=utf-8', '.xml': 'application/xml; charset=utf-8', '.mp4': 'video/mp4',
        '.jpg': 'image/jpeg', '.png': 'image/png' };
    const server = http.createServer((req, res) => {
        let rel;
        try { rel = decodeURIComponent(new URL(req.url, 'http://x').pathname); } catch (e) { res.writeHead(400); res.end(); return; }
        const file = path.join(root, path.normalize(rel));
        if (!file.startsWith(path.resolve(root) + path.sep)) { res.writeHead(403); res.end(); return; }
        fs.readFile(file, (err, data) => {
            if (err) { res.writeHead(404); res.end(); return; }
            res.writeHead(200, { 'Content-Type': types[path.extname(file).toLowerCase()] || 'application/octet-stream' });
            res.end(data);
        });
    });
    return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

class Browser {
    constructor() {
        this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-profile-'));
        const args = ['--headless', '--no-sandbox', '--no-first-run', '--no-default-browser-check', '--disable-extensions',
            '--disable-quic', '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--mute-audio', '--hide-scrollbars', '--remote-debugging-pipe', '--user-data-dir=' + this.profile,
            '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--window-size=1280,720', 'about:blank'];
        this.proc = spawn(plan.chromium || 'chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
        this.out = this.proc.stdio[3];
        this.nextId = 1;
        this.waiting = new Map();
        this.listeners = [];
        let buffer = Buffer.alloc(0);
        this.proc.stdio[4].on('data', chunk => {
            buffer = Buffer.concat([buffer, chunk]);
            let end;
            while ((end = buffer.indexOf(0)) >= 0) {
                const msg = JSON.parse(buffer.slice(0, end).toString('utf8'));
                buffer = buffer.slice(end + 1);
                if (msg.id && this.waiting.has(msg.id)) {
                    const w = this.waiting.get(msg.id);
                    this.waiting.delete(msg.id);
                    if (msg.error) w.reject(new Error(msg.error.message)); else w.resolve(msg.result);
                } else if (msg.method) {
                    this.listeners.forEach(l => l(msg));
                }
            }
        });
        this.proc.on('exit', () => { this.waiting.forEach(w => w.reject(new Error('browser exited'))); this.waiting.clear(); });
    }
    send(method, params, sessionId) {
        const id = this.nextId++;
        const msg = { id, method, params: params || {} };
        if (sessionId) msg.sessionId = sessionId;
        return new Promise((resolve, reject) => {
            this.waiting.set(id, { resolve, reject });
            this.out.write(JSON.stringify(msg) + '\0');
        });
    }
    close() {
        try { this.proc.kill('SIGKILL'); } catch (e) { /* gone */ }
        try { fs.rmSync(this.profile, { recursive: true, force: true }); } catch (e) { /* left */ }
    }
}

async function runPage(browser, entry, baseHttp) {
    const result = { name: entry.name, errors: [], dialogs: [], opened: [], console: [], steps: [], loaded: false, requests: [], failed: [] };
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    const s = (m, p) => browser.send(m, p, sessionId);
    const requestUrls = new Map();
    const listener = msg => {
        if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.openerId === targetId) result.opened.push(msg.params.targetInfo.url);
        if (msg.sessionId !== sessionId) return;
        if (msg.method === 'Runtime.exceptionThrown') {
            const d = msg.params.exceptionDetails;
            result.errors.push((d.exception && d.exception.description) || d.text);
        } else if (msg.method === 'Runtime.consoleAPICalled' && msg.params.type === 'error') {
            result.console.push(msg.params.args.map(a => a.value !== undefined ? String(a.value) : a.description || '').join(' '));
        } else if (msg.method === 'Page.javascriptDialogOpening') {
            result.dialogs.push(msg.params.message);
            s('Page.handleJavaScriptDialog', { accept: false }).catch(() => {});
        } else if (msg.method === 'Network.requestWillBeSent') {
            result.requests.push(msg.params.request.url);
            requestUrls.set(msg.params.requestId, msg.params.request.url);
        } else if (msg.method === 'Network.loadingFailed') {
            result.failed.push(requestUrls.get(msg.params.requestId) || msg.params.requestId);
        } else if (msg.method === 'Network.responseReceived' && msg.params.response.status >= 400) {
            result.failed.push(msg.params.response.url);
        } else if (msg.method === 'Page.frameNavigated' && !msg.params.frame.parentId) {
            result.navigatedTo = msg.params.frame.url;
        }
    };
    browser.listeners.push(listener);
    const evaluate = async (expr, awaitPromise) => {
        const r = await s('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise: !!awaitPromise });
        if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception ? r.exceptionDetails.exception.description : r.exceptionDetails.text);
        return r.result.value;
    };
    const frames = () => evaluate('new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))', true);
    // Pages of other viewers name their own expressions: the status ({ready, moving}) and the view.
    const status = () => evaluate(entry.statusExpr || 'window.quilloViewer && quilloViewer.viewers[0] ? quilloViewer.viewers[0].status() : null');
    const viewState = () => evaluate(entry.stateExpr || 'quilloViewer.viewers[0].state()');
    const settle = async (ms) => {
        const until = Date.now() + (ms || 30000);
        let st = null;
        while (Date.now() < until) {
            st = await status().catch(() => null);
            if (st && st.ready && !st.moving) break;
            await sleep(100);
        }
        await frames().catch(() => {});
        return st;
    };
    const mouse = (type, x, y, extra) => s('Input.dispatchMouseEvent', Object.assign({ type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, pointerType: 'mouse' }, extra || {}));
    try {
        await s('Page.enable');
        await s('Runtime.enable');
        await s('Network.enable');
        await s('Emulation.setDeviceMetricsOverride', { width: entry.width || 1280, height: entry.height || 720, deviceScaleFactor: entry.dpr || 1, mobile: false });
        // A visitor who asked the system for less motion.
        if (entry.reducedMotion) await s('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value: 'reduce' }] });
        const file = path.join(plan.root, entry.page);
        // "{other}" in the fragment: the address of the same files from another origin.
        const otherOrigin = encodeURIComponent(baseHttp.replace('127.0.0.1', 'localhost'));
        const pageUrl = (entry.origin === 'http' ? baseHttp + entry.page.split('/').map(encodeURIComponent).join('/') : url.pathToFileURL(file).href) +
            (entry.hash || '').split('{other}').join(otherOrigin);
        result.url = pageUrl;
        const pageStart = Date.now();
        const loaded = new Promise(resolve => {
            const l = msg => { if (msg.sessionId === sessionId && msg.method === 'Page.loadEventFired') resolve(); };
            browser.listeners.push(l);
        });
        await s('Page.navigate', { url: pageUrl });
        await Promise.race([loaded, sleep(20000)]);
        result.loadMs = Date.now() - pageStart;
        // A loaded machine (the suite's other tests, a compiler beside it) can keep a page's first
        // tiles from the screen for half a minute; a page that is never ready fails after a minute.
        result.status = await settle(entry.readyMs || 60000);
        result.readyMs = Date.now() - pageStart;
        result.loaded = !!(result.status && result.status.ready);
        result.title = await evaluate('document.title');
        for (const step of entry.steps || []) {
            const out = { do: step.do };
            const stepStart = Date.now();
            try {
                if (step.do === 'shot') {
                    await frames();
                    const shot = await s('Page.captureScreenshot', { format: 'png' });
                    fs.writeFileSync(path.join(plan.root, step.file), Buffer.from(shot.data, 'base64'));
                } else if (step.do === 'state') {
                    out.value = await viewState();
                } else if (step.do === 'eval') {
                    out.value = await evaluate(step.expr.split('{other}').join(otherOrigin), step.await);
                } else if (step.do === 'setView') {
                    await evaluate('quilloViewer.viewers[0].setView(' + [step.pan, step.tilt, step.hfov].map(Number).join(',') + ')');
                    out.value = await settle(20000);
                } else if (step.do === 'resize') {
                    // The window changes its size, as a phone turned on its side.
                    await s('Emulation.setDeviceMetricsOverride', { width: step.width, height: step.height, deviceScaleFactor: entry.dpr || 1, mobile: false });
                    await sleep(200);
                    await settle(5000);
                    out.size = await evaluate('[innerWidth, innerHeight]');
                    out.value = await viewState();
                } else if (step.do === 'axe') {
                    // axe-core's rules over the page as it stands (its file in the plan's "axe"):
                    // each rule broken, with its impact and the elements that break it.
                    await frames();
                    await evaluate(fs.readFileSync(plan.axe, 'utf8') + '\n;1');
                    out.value = await evaluate('axe.run(document, { resultTypes: ["violations"] }).then(function (r) {' +
                        ' return r.violations.map(function (v) { return { id: v.id, impact: v.impact,' +
                        ' nodes: v.nodes.map(function (n) { return n.target.join(" "); }) }; }); })', true);
                } else if (step.do === 'settle') {
                    out.value = await settle(step.ms || 20000);
                } else if (step.do === 'axTree') {
                    // What a screen reader is told: every node of the accessibility tree that is
                    // not ignored and has a name, with its role and whether it takes the focus.
                    await frames();
                    const { nodes } = await s('Accessibility.getFullAXTree');
                    out.value = nodes.filter(n => !n.ignored && n.name && n.name.value).map(n => {
                        const focusable = (n.properties || []).some(p => p.name === 'focusable' && p.value.value);
                        return { role: n.role && n.role.value, name: n.name.value, focusable };
                    });
                } else if (step.do === 'tabs') {
                    // The Tab key pressed `count` times; after each press, the element that has the
                    // focus: its name, role and place on the screen.
                    out.value = [];
                    for (let i = 0; i < step.count; i++) {
                        const tab = { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 };
                        await s('Input.dispatchKeyEvent', Object.assign({ type: 'rawKeyDown' }, tab));
                        await s('Input.dispatchKeyEvent', Object.assign({ type: 'keyUp' }, tab));
                        out.value.push(await evaluate('(function(){ var e = document.activeElement; if (!e || e === document.body) return null;' +
                            ' var r = e.getBoundingClientRect(); return { name: e.getAttribute("aria-label") || "", role: e.getAttribute("role") || e.tagName,' +
                            ' x: r.left + r.width / 2, y: r.top + r.height / 2, shown: r.width > 0 && getComputedStyle(e).display !== "none" }; })()'));
                    }
                } else if (step.do === 'back') {
                    // The browser's back button.
                    const h = await s('Page.getNavigationHistory');
                    if (h.currentIndex < 1) throw new Error('no history to go back to');
                    await s('Page.navigateToHistoryEntry', { entryId: h.entries[h.currentIndex - 1].id });
                    await sleep(step.ms || 1500);
                    out.value = await settle(20000);
                    out.url = await evaluate('location.href');
                } else if (step.do === 'wait') {
                    await sleep(step.ms || 100);
                } else if (step.do === 'signal') {
                    // Tells the test beside the browser that the page has come this far: an empty
                    // file of the plan's folder.
                    fs.writeFileSync(path.join(plan.root, step.file), '');
                } else if (step.do === 'waitFor') {
                    // Until the test beside the browser has made the file (what it does meanwhile,
                    // such as exporting the tour again, happens while the page stays open).
                    const until = Date.now() + (step.ms || 60000);
                    while (!fs.existsSync(path.join(plan.root, step.file))) {
                        if (Date.now() > until) throw new Error('no ' + step.file);
                        await sleep(20);
                    }
                } else if (step.do === 'reload') {
                    // The browser's reload button, as a visitor presses it.
                    const reloaded = new Promise(resolve => {
                        const l = msg => {
                            if (msg.sessionId !== sessionId || msg.method !== 'Page.loadEventFired') return;
                            browser.listeners.splice(browser.listeners.indexOf(l), 1);
                            resolve();
                        };
                        browser.listeners.push(l);
                    });
                    await s('Page.reload', {});
                    await Promise.race([reloaded, sleep(20000)]);
                    out.value = await settle(step.ms || 20000);
                } else if (step.do === 'drag') {
                    // The hand's pace: a move every 16 ms and the release right after the last,
                    // stamped so, however long the page takes to handle each. With "busyMs" the
                    // page is kept busy while the moves and the release arrive, so that the
                    // browser merges the moves into one event, as it does for a page slow to draw;
                    // "touch" drags with a finger instead of the mouse.
                    // "grainMs" rounds the stamps down to that grain, as browsers that guard
                    // privacy do (starting a third into a grain); "noStamps" sends the moves
                    // without stamps, all at once, so that the browser stamps them on arrival.
                    // "moves" sets how many moves (8 unless given); the hand rests "restMs" after
                    // the first "restAfter" moves (after the press unless given), which arrive
                    // one by one; "phase" is how far into a grain the press falls (0.3 unless given).
                    const [x0, y0] = step.from, [x1, y1] = step.to;
                    const grain = step.grainMs || 0, n = step.moves || 8, rest = step.restMs || 0, first = step.restAfter || 0;
                    const phase = step.phase === undefined ? 0.3 : step.phase;
                    const start = grain ? (Math.floor(Date.now() / grain) - 1 + phase) * grain : Date.now();
                    const stamp = ms => (grain ? Math.floor(ms / grain) * grain : ms) / 1000;
                    const at = i => (step.noStamps ? {} : { timestamp: stamp(start + i * 16 + (i > first ? rest : 0)) });
                    const touch = (type, x, y, i) => s('Input.dispatchTouchEvent',
                        Object.assign({ type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] }, at(i)));
                    const move = (x, y, i) => step.touch ? touch('touchMove', x, y, i) : mouse('mouseMoved', x, y, at(i));
                    const release = i => step.touch ? touch('touchEnd', x1, y1, i) : mouse('mouseReleased', x1, y1, at(i));
                    if (step.touch) {
                        await touch('touchStart', x0, y0, 0);
                    } else {
                        await mouse('mouseMoved', x0, y0, Object.assign({ buttons: 0 }, at(0)));
                        await mouse('mousePressed', x0, y0, at(0));
                    }
                    const pressed = Date.now();
                    // How many move events the page got and how many moves each carried, and the
                    // speed the viewer took from them at the release (read as the release passes
                    // the window, after the viewer's own handler, before any frame takes from it).
                    await evaluate('window.qvMoveEvents = []; window.qvReleaseSpeed = null;' +
                        ' if (!window.qvWatchesDrags) { window.qvWatchesDrags = true;' +
                        ' document.addEventListener("pointermove", function (e) {' +
                        ' qvMoveEvents.push(e.getCoalescedEvents ? e.getCoalescedEvents().length : 1); }, true);' +
                        ' window.addEventListener("pointerup", function () { var v = quilloViewer.viewers[0], m = v._v.motion;' +
                        ' qvReleaseSpeed = [m.vx, m.vy];' +
                        // The turn the throw carries on after the release, in degrees, summed frame by frame.
                        ' var last = v.state().pan; window.qvCarried = 0; requestAnimationFrame(function f() {' +
                        ' var p = v.state().pan; qvCarried += ((p - last) % 360 + 540) % 360 - 180; last = p;' +
                        ' if (m.vx || m.vy) requestAnimationFrame(f); }); }); } 1');
                    const to = i => [x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, i];
                    for (let i = 1; i <= first; i++) await move(...to(i));
                    await sleep(Math.max(0, pressed + first * 16 + rest - Date.now()));
                    if (step.busyMs || step.noStamps) {
                        if (step.busyMs)
                            await evaluate('setTimeout(function () { var e = performance.now() + ' + Number(step.busyMs) +
                                '; while (performance.now() < e); }, 0); 1');
                        await sleep(30);
                        const sent = [];
                        for (let i = first + 1; i <= n; i++) sent.push(move(...to(i)));
                        sent.push(release(n + 1));
                        await Promise.all(sent);
                    } else if (grain) {
                        // At the hand's own pace, 16 ms apart, each sent without waiting for the
                        // page: rounded stamps leave the page only the time the moves arrive.
                        const sent = [];
                        const paceStart = Date.now();
                        for (let i = first + 1; i <= n; i++) {
                            await sleep(Math.max(0, paceStart + (i - first) * 16 - Date.now()));
                            sent.push(move(...to(i)));
                        }
                        await sleep(Math.max(0, paceStart + (n + 1 - first) * 16 - Date.now()));
                        sent.push(release(n + 1));
                        await Promise.all(sent);
                    } else {
                        for (let i = first + 1; i <= n; i++) await move(...to(i));
                        await release(n + 1);
                    }
                    out.thrown = await evaluate('new Promise(function (r) { var until = Date.now() + 5000; (function w() {' +
                        ' if (qvReleaseSpeed) r(qvReleaseSpeed.concat([qvMoveEvents])); else if (Date.now() > until) r(null);' +
                        ' else setTimeout(w, 10); })(); })', true);
                    await frames();
                    out.value = await viewState();
                    // Whatever speed the release left dies away before the next step.
                    await settle(5000);
                    out.settled = await viewState();
                    out.carried = await evaluate('window.qvCarried');
                } else if (step.do === 'click' || step.do === 'clickElement') {
                    const at = step.atExpr ? await evaluate(step.atExpr) : step.at;
                    let x = at && at[0], y = at && at[1];
                    if (step.do === 'clickElement') {
                        // By id, or by built-in button type (arrows and zoom have no id).
                        const box = await evaluate('(function(){ var v = quilloViewer.viewers[0]._v, e = null;' +
                            ' v.eachElement(function(x){ if (!e && (' + JSON.stringify(step.id || null) + ' === null ? x.type === ' +
                            JSON.stringify(step.type || 0) + ' : x.id === ' + JSON.stringify(step.id || null) + ')) e = x; });' +
                            ' if (!e || !e.dom || e.dom.style.display === "none") return null;' +
                            ' var r = e.dom.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]; })()');
                        out.box = box;
                        if (!box) throw new Error('no visible element ' + step.id);
                        x = box[0]; y = box[1];
                    }
                    const button = step.button || 'left';
                    await mouse('mouseMoved', x, y, { buttons: 0, button: 'none' });
                    await mouse('mousePressed', x, y, { button, buttons: button === 'right' ? 2 : 1 });
                    if (step.holdMs) await sleep(step.holdMs);
                    await mouse('mouseReleased', x, y, { button, buttons: 0 });
                    await frames();
                    out.value = await viewState();
                } else if (step.do === 'key') {
                    const codes = { ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, '+': 187, '-': 189, f: 70, Enter: 13, ' ': 32 };
                    const base = { key: step.key, code: step.code || step.key, windowsVirtualKeyCode: codes[step.key] || 0 };
                    await s('Input.dispatchKeyEvent', Object.assign({ type: 'rawKeyDown' }, base));
                    if (step.key.length === 1) await s('Input.dispatchKeyEvent', Object.assign({ type: 'char', text: step.key }, base));
                    if (step.holdMs) await sleep(step.holdMs);
                    await s('Input.dispatchKeyEvent', Object.assign({ type: 'keyUp' }, base));
                    await frames();
                    out.value = await viewState();
                } else if (step.do === 'wheel') {
                    // One frame apart, so that the browser does not merge them into one.
                    for (let i = 0; i < (step.repeat || 1); i++) {
                        if (i) await frames();
                        await s('Input.dispatchMouseEvent', { type: 'mouseWheel', x: step.at[0], y: step.at[1], deltaX: 0, deltaY: step.delta });
                    }
                    await frames();
                    out.value = await viewState();
                } else if (step.do === 'tap') {
                    const at = step.atExpr ? await evaluate(step.atExpr) : step.at;
                    await s('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: at[0], y: at[1], id: 1 }] });
                    await s('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
                    await sleep(100);
                    await frames();
                    out.value = await viewState();
                } else if (step.do === 'pinch') {
                    // Two fingers spreading apart (to > from: zoom in) around the centre.
                    // The centre, or the first finger's place from an expression of the page.
                    let [cx, cy] = step.centre || [0, 0];
                    if (step.firstFingerAt) {
                        const at = await evaluate(step.firstFingerAt);
                        cx = at[0] + step.from / 2;
                        cy = at[1];
                    }
                    const pts = d => [{ x: cx - d / 2, y: cy, id: 1 }, { x: cx + d / 2, y: cy, id: 2 }];
                    await s('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: pts(step.from) });
                    for (let i = 1; i <= 8; i++) await s('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: pts(step.from + (step.to - step.from) * i / 8) });
                    await s('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
                    await frames();
                    out.value = await viewState();
                }
            } catch (e) {
                out.error = e.message;
            }
            out.ms = Date.now() - stepStart;
            // How many requests the page had made by the step's end.
            out.requests = result.requests.length;
            result.steps.push(out);
        }
        result.finalStatus = await status().catch(() => null);
    } catch (e) {
        result.driverError = e.message;
    }
    browser.listeners.splice(browser.listeners.indexOf(listener), 1);
    await browser.send('Target.closeTarget', { targetId }).catch(() => {});
    return result;
}

(async () => {
    const timer = setTimeout(() => { console.error('browser driver: out of time'); process.exit(3); }, TOTAL_MS);
    const server = await startServer(plan.root);
    const baseHttp = 'http://127.0.0.1:' + server.address().port + '/';
    const browser = new Browser();
    const results = { pages: [] };
    let code = 0;
    try {
        await browser.send('Target.setDiscoverTargets', { discover: true });
        for (const entry of plan.pages) {
            const started = Date.now();
            const r = await runPage(browser, entry, baseHttp);
            r.ms = Date.now() - started;
            results.pages.push(r);
        }
    } catch (e) {
        results.error = e.message;
        code = 2;
    }
    browser.close();
    server.close();
    clearTimeout(timer);
    fs.writeFileSync(resultsFile, JSON.stringify(results, null, 1));
    process.exit(code);
})();
