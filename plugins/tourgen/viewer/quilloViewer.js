/*
 * quilloViewer: the web viewer that Quillmere's interactive export copies beside its page.
 *
 * Plain JavaScript without a build step or outside library. The page calls
 *   quilloViewer.insert(elementId, parameterFileUrl, options)
 * The viewer reads the parameter file and its includes (skin, gallery), shows the tile set of the
 * node (flat images as a zoomable plane, spherical and cylindrical levels and cube faces as a
 * perspective view) and builds the skin's controls: toolbar, buttons, compass or radar, gallery,
 * map, context menu, message boxes, title, hotspots and lens flares.
 *
 * Both variants of the viewer files work from disk and over HTTP: every file starts with a script
 * assignment, so where the browser refuses to read a file as data (file://) it is loaded as a
 * script. Drawing uses WebGL where the browser lets it take the images as textures and a 2D canvas
 * otherwise (images from file:// count as cross-origin for WebGL); the choice is made by trying.
 *
 * User texts from the files (title, captions, messages) never reach the page as markup: titles and
 * captions are shown as text, messages as a small safe subset of HTML, and links only with a
 * harmless scheme.
 *
 * The page's location hash can ask for a self-check ("#check=all" loads every tile of every
 * level); its result is written as JSON into <pre id="quilloViewerReport"> and the page title
 * becomes "quilloViewer:ok" or "quilloViewer:error". Without that flag the page stays untouched.
 */
(function () {
    'use strict';

    var PREFIX = 'QuillmereViewerParams = ';
    var DEG = Math.PI / 180;
    var SETTLE_TIMEOUT_MS = 15000;
    // Images kept in memory beyond those the current view needs.
    var IMAGE_CACHE = 400;
    // Largest deviation, in device pixels, of a drawn 2D triangle from the true projection: at rest,
    // and while the view moves. A wide view of a cube needs thousands of triangles at the first,
    // each a clipped image draw, which holds a frame far beyond its interval; in motion the
    // coarser mesh is not seen, and the frame after the motion is drawn fine again.
    var AFFINE_TOLERANCE = 0.3, AFFINE_TOLERANCE_MOVING = 2;
    // CSS pixels per texel of the finest level at the closest look, where the file names none.
    var DEFAULT_MAX_ZOOM = 2;
    // The stretch of a drag's movement whose speed inertia carries on, and the rest before the
    // release after which it carries nothing.
    var INERTIA_WINDOW_MS = 100, INERTIA_REST_MS = 300;
    // The fastest throw, in CSS pixels a second: a quick flick across a phone in a tenth of a
    // second. Moves whose times tell nothing (tied, rounded, or stamped on arrival in one burst)
    // would otherwise throw the view round many times.
    var INERTIA_MAX_SPEED = 4000;
    // Time stamps closer than this are one instant: hardly a pointer reports more often, and a
    // browser that turns the stamps from one clock into another jitters them by a tenth of that.
    var STAMP_STEP_MS = 1;

    function clamp(v, lo, hi) { return v < lo ? lo : (v > hi ? hi : v); }
    function num(v, fallback) {
        if (v === null || v === undefined || v === '' || typeof v === 'boolean') return fallback;
        var n = Number(typeof v === 'string' ? parseFloat(v) : v);
        return isFinite(n) ? n : fallback;
    }
    function now() { return (window.performance && performance.now) ? performance.now() : Date.now(); }
    function wrap360(a) { return ((a % 360) + 360) % 360; }
    // A visitor who asked the system for less motion gets no motion the page starts by itself:
    // no auto-play and no animated transitions (what the hand does stays as it is).
    function reducedMotion() {
        try { return !!(window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches); } catch (e) { return false; }
    }
    // What the viewer tells the visitor when an address or a link names a scene it does not show.
    var TEXT_UNKNOWN_SCENE = 'Diese Szene gehört nicht zu diesem Rundgang.';
    var TEXT_SCENE_FAILED = 'Die Szene konnte nicht geladen werden.';
    // What it tells when a scene's own files are not there (a folder copied in part): the
    // visitor, or whoever looks after the tour, learns which one, instead of a black panorama or a
    // button that does nothing.
    var TEXT_SCENE_FILE_MISSING = 'Die Datei dieser Szene fehlt: ';
    var TEXT_SCENE_IMAGES_MISSING = 'Die Bilder dieser Szene fehlen: ';

    // Enter and Space act on an element that a keyboard reached, as a click does.
    function onActivateKey(dom, act) {
        dom.addEventListener('keydown', function (ev) {
            if (ev.altKey || ev.ctrlKey || ev.metaKey || (ev.key !== 'Enter' && ev.key !== ' ' && ev.key !== 'Spacebar')) return;
            ev.preventDefault();
            ev.stopPropagation();
            act(ev);
        });
    }

    // ---- references and links ------------------------------------------------------------------

    function isAbsoluteUrl(s) { return /^[a-z][a-z0-9+.\-]*:\/\//i.test(s) || /^(data|blob):/i.test(s); }

    // The viewer files name files relative to themselves, as file names: '#', '%', '?' and spaces
    // are part of the name, not URL syntax.
    function fileUrl(name, base) {
        name = String(name);
        if (isAbsoluteUrl(name)) return name;
        var encoded = name.split('/').map(function (part) {
            return part === '.' || part === '..' ? part : encodeURIComponent(part);
        }).join('/');
        try { return new URL(encoded, base).href; } catch (e) { return encoded; }
    }
    function resolveUrl(src, base) {
        try { return new URL(src, base).href; } catch (e) { return src; }
    }

    // A link the viewer may follow: http(s), mail, or a page beside this one. Browsers ignore case,
    // white space and control characters in a scheme, so the test does too. A place on the page
    // itself ("#", "#top") leads nowhere in the viewer; resolved against the viewer file it would
    // open that file instead.
    function safeLink(href, base) {
        if (href === null || href === undefined) return null;
        var raw = String(href).replace(/[\u0000-\u0020\u007f-\u009f\u00a0\u2000-\u200f\u2028\u2029\ufeff]+/g, '');
        if (!raw || raw.charAt(0) === '#') return null;
        var url;
        try { url = new URL(String(href).trim(), base); } catch (e) { return null; }
        var scheme = url.protocol.toLowerCase();
        var m = /^([a-z][a-z0-9+.\-]*):/i.exec(raw);
        if (m && ['http', 'https', 'mailto'].indexOf(m[1].toLowerCase()) < 0) return null;
        if (['http:', 'https:', 'mailto:'].indexOf(scheme) < 0 && scheme !== new URL(base).protocol) return null;
        return url.href;
    }

    function openLink(href, target, base) {
        var url = safeLink(href, base);
        if (!url) return false;
        target = target ? String(target) : '_self';
        if (!/^_?[A-Za-z0-9\-]+$/.test(target)) target = '_blank';
        var w = window.open(url, target, target === '_blank' ? 'noopener' : undefined);
        return !!w || target !== '_blank';
    }

    // Message texts are HTML by design; only text, line breaks, paragraphs, bold, italic and
    // links that pass the guard survive. The markup is parsed in an inert document, so nothing
    // in it loads or runs, and the result is rebuilt node by node.
    var KEEP_TAGS = { B: 1, STRONG: 1, I: 1, EM: 1, U: 1, BR: 1, P: 1, DIV: 1, SPAN: 1, A: 1, UL: 1, OL: 1, LI: 1,
        H1: 1, H2: 1, H3: 1, H4: 1, SMALL: 1, BIG: 1, SUB: 1, SUP: 1, CENTER: 1, FONT: 1, HR: 1 };
    var DROP_TAGS = { SCRIPT: 1, STYLE: 1, TEMPLATE: 1, IFRAME: 1, OBJECT: 1, EMBED: 1, NOSCRIPT: 1, TITLE: 1,
        SVG: 1, MATH: 1, TEXTAREA: 1, SELECT: 1, HEAD: 1 };
    function safeFragment(html, base) {
        var out = document.createDocumentFragment();
        var doc;
        try { doc = new DOMParser().parseFromString('<!DOCTYPE html><body>' + String(html), 'text/html'); } catch (e) { doc = null; }
        if (!doc || !doc.body) { out.appendChild(document.createTextNode(String(html))); return out; }
        (function copy(from, to) {
            for (var n = from.firstChild; n; n = n.nextSibling) {
                if (n.nodeType === 3) { to.appendChild(document.createTextNode(n.nodeValue)); continue; }
                if (n.nodeType !== 1) continue;
                var tag = n.tagName.toUpperCase();
                if (DROP_TAGS[tag]) continue;
                if (!KEEP_TAGS[tag]) { copy(n, to); continue; }
                var el = document.createElement(tag === 'FONT' || tag === 'CENTER' ? 'span' : tag.toLowerCase());
                var cls = n.getAttribute('class');
                if (cls && /^quilloViewerText[0-9]+$/.test(cls)) el.className = cls;
                var st = n.getAttribute('style');
                var pad = st && /^\s*padding:\s*([0-9]{1,3})px;?\s*$/i.exec(st);
                if (pad) el.style.padding = pad[1] + 'px';
                if (tag === 'CENTER') el.style.display = 'block', el.style.textAlign = 'center';
                if (tag === 'A') {
                    var href = safeLink(n.getAttribute('href'), base);
                    if (href) {
                        el.setAttribute('href', href);
                        el.setAttribute('target', '_blank');
                        el.setAttribute('rel', 'noopener noreferrer');
                    }
                }
                copy(n, el);
                to.appendChild(el);
            }
        })(doc.body, out);
        return out;
    }

    // An info box's picture and video: plain file names of the tour's own folder, shown by the
    // browser's own <img> and <video>; anything else (a folder, a scheme, markup) shows nothing.
    function mediaOf(media, base) {
        var out = document.createDocumentFragment();
        var own = function (name) {
            if (typeof name !== 'string' || !/^[^\/\\:?#<>"']+$/.test(name) || name.charAt(0) === '.') return null;
            try { return new URL(encodeURIComponent(name), base).href; } catch (e) { return null; }
        };
        var style = 'display:block;max-width:100%;max-height:40vh;margin-top:8px;';
        var picture = own(media.picture), video = own(media.video);
        if (picture) {
            var img = document.createElement('img');
            img.src = picture;
            img.alt = '';
            img.style.cssText = style;
            out.appendChild(img);
        }
        if (video) {
            var v = document.createElement('video');
            v.src = video;
            v.controls = true;
            v.preload = 'metadata';
            v.style.cssText = style;
            out.appendChild(v);
        }
        return out;
    }

    // Entities in captions ("&Uuml;ber") become their letters; the result is plain text.
    function decodeEntities(text) {
        text = String(text);
        if (text.indexOf('&') < 0) return text;
        try {
            var doc = new DOMParser().parseFromString('<!DOCTYPE html><body>' + text.replace(/</g, '&lt;'), 'text/html');
            return doc.body.textContent;
        } catch (e) { return text; }
    }

    function hashOptions() {
        var out = {};
        var h = (window.location.hash || '').replace(/^#/, '');
        h.split('&').forEach(function (part) {
            if (!part) return;
            var eq = part.indexOf('=');
            try { out[eq < 0 ? part : part.slice(0, eq)] = eq < 0 ? '' : decodeURIComponent(part.slice(eq + 1)); } catch (e) { /* ignore */ }
        });
        return out;
    }

    // ---- loading the viewer files ----------------------------------------------------------

    // Every file assigns the same global, so script loads run one after another.
    var scriptQueue = Promise.resolve();
    function loadScriptFile(url) {
        var run = scriptQueue.then(function () {
            return new Promise(function (resolve, reject) {
                var syntaxError = null;
                function onError(ev) {
                    if (ev && ev.filename && ev.filename.split('#')[0] === url.split('#')[0]) {
                        syntaxError = (ev.message || 'script error') + ' (' + url + ':' + ev.lineno + ')';
                        ev.preventDefault && ev.preventDefault();
                    }
                }
                window.addEventListener('error', onError);
                window.QuillmereViewerParams = undefined;
                var el = document.createElement('script');
                el.charset = 'utf-8';
                el.src = url;
                function done() { window.removeEventListener('error', onError); if (el.parentNode) el.parentNode.removeChild(el); }
                el.onload = function () {
                    done();
                    var p = window.QuillmereViewerParams;
                    window.QuillmereViewerParams = undefined;
                    if (syntaxError) reject(new Error(syntaxError));
                    else if (!p || typeof p !== 'object' || !p.quillmereViewer) reject(new Error('no viewer parameters in ' + url));
                    else resolve(p.quillmereViewer);
                };
                el.onerror = function () { done(); reject(new Error('cannot load ' + url)); };
                document.head.appendChild(el);
            });
        });
        scriptQueue = run.catch(function () {});
        return run;
    }

    function parseViewerText(text, url) {
        text = String(text || '').trim();
        if (text.indexOf(PREFIX) !== 0) throw new Error('no viewer parameters in ' + url);
        var body = text.slice(PREFIX.length);
        if (/,\n}\n}$/.test(body)) body = body.slice(0, -5) + '\n}\n}';
        var data = JSON.parse(body);
        if (!data || !data.quillmereViewer) throw new Error('no member quillmereViewer in ' + url);
        return data.quillmereViewer;
    }

    // Data variant: read as data where the browser allows it, else (file://) run as the script it
    // also is.
    function loadJsonFile(url) {
        return new Promise(function (resolve, reject) {
            var xhr = new XMLHttpRequest();
            try {
                xhr.open('GET', url);
                xhr.responseType = 'text';
            } catch (e) { reject(e); return; }
            xhr.onload = function () {
                if (xhr.status !== 0 && (xhr.status < 200 || xhr.status >= 300)) {
                    reject(new Error('HTTP ' + xhr.status + ' for ' + url));
                    return;
                }
                try { resolve(parseViewerText(xhr.responseText, url)); } catch (e) { reject(new Error(e.message + ' in ' + url)); }
            };
            xhr.onerror = function () { reject(new Error('cannot read ' + url)); };
            try { xhr.send(); } catch (e) { reject(e); }
        }).catch(function (e) {
            if (/^https?:/i.test(url)) throw e;
            return loadScriptFile(url);
        });
    }

    // Members that hold behaviour: functions in the script variant, their source in the data one.
    function holdsBehaviour(key) { return /^on/.test(key) || key === 'func' || key === 'restoreControls' || key === 'radarcontext'; }

    // Turns behaviour sources into functions; a source that does not compile is reported and left out.
    function compileFunctions(value, path, errors) {
        if (Array.isArray(value)) {
            value.forEach(function (v, i) { compileFunctions(v, path + '[' + i + ']', errors); });
        } else if (value && typeof value === 'object') {
            Object.keys(value).forEach(function (k) {
                var v = value[k];
                if (typeof v === 'string' && holdsBehaviour(k) && /^function\s*\(/.test(v)) {
                    try { value[k] = new Function('return (' + v + ')')(); } catch (e) {
                        errors.push(path + '.' + k + ': ' + e.message);
                        delete value[k];
                    }
                } else if (v && typeof v === 'object') {
                    compileFunctions(v, path + '.' + k, errors);
                }
            });
        }
        return value;
    }

    function loadImage(url) {
        return new Promise(function (resolve) {
            var img = new Image();
            img.decoding = 'async';
            img.onload = function () { resolve(img); };
            img.onerror = function () { resolve(null); };
            img.src = url;
        });
    }

    // ---- the tile set ------------------------------------------------------------------------

    // "%0..0y" and "%0..0x": row and column plus the base index, at least k + 1 digits.
    function expandName(pattern, row, col, base) {
        return pattern.replace(/%(0*)([xy])/g, function (m, zeros, which) {
            var s = String((which === 'y' ? row : col) + base);
            while (s.length < zeros.length + 1) s = '0' + s;
            return s;
        });
    }

    var FACES = ['front', 'right', 'back', 'left', 'up', 'down'];
    // Direction of face position (u, v), both 0..1 (x right, y down, z ahead).
    function faceDirection(face, u, v) {
        switch (face) {
        case 'front': return [u - 0.5, v - 0.5, 0.5];
        case 'right': return [0.5, v - 0.5, 0.5 - u];
        case 'back': return [0.5 - u, v - 0.5, -0.5];
        case 'left': return [-0.5, v - 0.5, u - 0.5];
        case 'up': return [u - 0.5, -0.5, v - 0.5];
        default: return [u - 0.5, 0.5, 0.5 - v];
        }
    }
    // Cell of each face in the cube preview strip (left, front, right, back, up, down).
    var STRIP_CELL = { left: 0, front: 1, right: 2, back: 3, up: 4, down: 5 };

    function TileSet(image, baseUrl, camera) {
        this.projection = String(image.projection || 'planar');
        this.base = num(image.baseindex, 1);
        this.camera = camera;
        this.cube = this.projection === 'cubic';
        this.levels = [];
        var bitmaps = Array.isArray(image.bitmap) ? image.bitmap : [];
        for (var i = 0; i < bitmaps.length; i++) {
            var b = bitmaps[i] || {};
            var level = { index: i, width: num(b.width, 0), height: num(b.height, 0), tilesize: Math.max(1, num(b.tilesize, 512)), src: {} };
            if (this.cube) {
                for (var f = 0; f < FACES.length; f++)
                    if (b[FACES[f]] && b[FACES[f]].src) level.src[FACES[f]] = String(b[FACES[f]].src);
            } else if (b.src) {
                level.src.flat = String(b.src);
            }
            level.cols = Math.ceil(level.width / level.tilesize);
            level.rows = Math.ceil(level.height / level.tilesize);
            if (level.width > 0 && level.height > 0) this.levels.push(level);
        }
        // Largest first, whatever order the file has.
        this.levels.sort(function (a, b) { return b.width - a.width; });
        this.levels.forEach(function (l, i) { l.index = i; });
        this.baseUrl = baseUrl;
        this.preview = image.preview && image.preview.src ? fileUrl(image.preview.src, baseUrl) : null;
    }

    // A scene's limits as its parameter file gives them, clamped to what a sphere has.
    function cameraOf(node) {
        var cam = node.camera || {};
        var camera = {
            minpan: num(cam.minpan, 0), maxpan: Math.min(num(cam.maxpan, 360), 360),
            mintilt: Math.max(num(cam.mintilt, -90), -90), maxtilt: Math.min(num(cam.maxtilt, 90), 90),
            minhfov: num(cam.minhfov, 5), maxhfov: num(cam.maxhfov, 140)
        };
        if (camera.maxpan <= camera.minpan) camera.maxpan = camera.minpan + 360;
        return camera;
    }

    TileSet.prototype.surfaces = function () { return this.cube ? FACES : ['flat']; };

    // ---- which cube tiles were written -------------------------------------------------------------
    // A partial panorama's cube has files only for the tiles that can show some of it. The test
    // below is the export's own, step for step and in the same arithmetic, so that the viewer asks
    // for exactly the files there are (angles in radians, pan from the panorama's left edge).
    var EXPORT_FACE = { left: 0, front: 1, right: 2, back: 3, up: 4, down: 5 };
    var EXPORT_AXES = [[1, -0.5, 1], [1, 0.5, 0], [-1, 0.5, 1], [-1, -0.5, 0], [-1, 0.5, 2], [1, -0.5, 2]];
    var HALF_PI = 1.5707963267948966, TWO_PI = 6.283185307179586;
    function exportFaceDirection(face, u, v) {
        var axes = EXPORT_AXES[face];
        var d = face === 4 ? 1.0 - u : u;
        var e = face === 4 ? 1.0 - v : v;
        var f = (d - 0.5) * axes[0];
        var g = (1.0 - e) - 0.5;
        if (axes[2] === 0) return [f, -g, axes[1]];
        if (axes[2] === 1) return [axes[1], -g, f];
        return [f, -axes[1], g];
    }
    function exportLonLat(d) {
        if (d[0] === 0 && d[2] === 0) return [HALF_PI, d[1] <= 0 ? -HALF_PI : HALF_PI];
        var a;
        if (d[0] === 0) a = d[2] > 0 ? HALF_PI : 3.0 * HALF_PI;
        else { a = Math.atan2(d[2], d[0]); if (a < 0) a += TWO_PI; }
        var lon = HALF_PI - a;
        if (lon < 0) lon += 2.0 * Math.PI;
        return [lon, Math.atan2(d[1], Math.sqrt(d[2] * d[2] + d[0] * d[0]))];
    }
    function cubeFaceKept(face, panSpanDeg, tiltMinDeg, tiltMaxDeg) {
        var sideBand = tiltMaxDeg >= -45.0 && tiltMinDeg <= 45.0;
        switch (face) {
        case 0: return sideBand && panSpanDeg >= 225.0;
        case 1: return sideBand;
        case 2: return sideBand && panSpanDeg >= 45.0;
        case 3: return sideBand && panSpanDeg >= 135.0;
        case 4: return tiltMinDeg <= -35.264;
        default: return tiltMaxDeg >= 35.264;
        }
    }
    function cubeTileShowsPanorama(column, row, face, tileSize, faceSize, tiltMin, tiltMax, panSpan) {
        var s = tileSize;
        var left = column * s / faceSize, top = row * s / faceSize;
        var right = Math.min((column + 1) * s / faceSize, 1.0), bottom = Math.min((row + 1) * s / faceSize, 1.0);
        var corners = [[left, top], [left, bottom], [right, top], [right, bottom]];
        var lon = [], lat = [];
        for (var k = 0; k < 4; k++) {
            var ll = exportLonLat(exportFaceDirection(face, corners[k][0], corners[k][1]));
            lon.push(ll[0]); lat.push(ll[1]);
        }
        if (face === 4 || face === 5) {
            var up = face === 4, T = [], B = [], L = [];
            for (k = 0; k < 4; k++) {
                T.push(up ? lat[k] > tiltMin : lat[k] < tiltMax);
                B.push(up ? lat[k] < tiltMax : lat[k] > tiltMin);
                L.push(lon[k] < panSpan);
            }
            // A cap edge can cut through a large tile between its corners.
            var capRadius = 0.75 * Math.tan(up ? Math.PI / 2.0 + tiltMax : Math.PI / 2.0 - tiltMin);
            var limit = 35.0 * Math.PI / 180.0;
            var near = (up ? tiltMax < -limit : tiltMin > limit) && (capRadius < right - left || capRadius < bottom - top);
            var any = function (pred) { for (var i = 0; i < 4; i++) if (pred(i)) return true; return false; };
            if (!any(function (i) { return T[i]; })) return false;
            if (!near && !any(function (i) { return B[i]; })) return false;
            if (any(function (i) { return T[i] && L[i]; })) return true;
            if (any(function (i) { return L[i] && !T[i]; }) && any(function (i) { return T[i] && !L[i]; })) return true;
            if (panSpan >= Math.PI) return false;
            return any(function (i) { return T[i] && lon[i] > panSpan && lon[i] < panSpan + Math.PI / 2.0; }) &&
                any(function (i) { return T[i] && lon[i] > 3.0 * Math.PI / 2.0; });
        }
        var lonOk = lon[0] < lon[2] ? lon[0] < panSpan : true;
        return lonOk && Math.min(lat[0], lat[2]) < tiltMax && Math.max(lat[1], lat[3]) >= tiltMin;
    }

    // Whether the export wrote this tile. Flat levels are complete; cube tiles are looked up in a
    // per-level table made on first use.
    TileSet.prototype.tileExists = function (level, surface, row, col) {
        if (!this.cube) return true;
        if (!level.written) {
            var c = this.camera, degToRad = Math.PI / 180.0;
            var panSpan = c.maxpan - c.minpan;
            var partial = !(panSpan >= 360.0 && c.maxtilt - c.mintilt >= 180.0);
            level.written = {};
            for (var f = 0; f < FACES.length; f++) {
                var face = EXPORT_FACE[FACES[f]], table = new Uint8Array(level.rows * level.cols);
                if (cubeFaceKept(face, panSpan, c.mintilt, c.maxtilt)) {
                    for (var r = 0; r < level.rows; r++)
                        for (var k = 0; k < level.cols; k++)
                            table[r * level.cols + k] = !partial || cubeTileShowsPanorama(k, r, face, level.tilesize, level.width,
                                c.mintilt * degToRad, c.maxtilt * degToRad, panSpan * degToRad) ? 1 : 0;
                }
                level.written[FACES[f]] = table;
            }
        }
        var t = level.written[surface];
        return !!(t && row >= 0 && col >= 0 && row < level.rows && col < level.cols && t[row * level.cols + col]);
    };

    TileSet.prototype.tileUrl = function (level, surface, row, col) {
        var pattern = level.src[surface];
        return pattern ? fileUrl(expandName(pattern, row, col, this.base), this.baseUrl) : null;
    };

    // Direction of position (x, y) in 0..1 of a flat spherical or cylindrical image.
    TileSet.prototype.flatDirection = function (x, y) {
        var c = this.camera;
        var pan = (c.minpan + x * (c.maxpan - c.minpan)) * DEG;
        var tilt;
        if (this.projection === 'cylindrical') {
            var t0 = Math.tan(clamp(c.mintilt, -89.9, 89.9) * DEG), t1 = Math.tan(clamp(c.maxtilt, -89.9, 89.9) * DEG);
            tilt = Math.atan(t0 + y * (t1 - t0));
        } else {
            tilt = (c.mintilt + y * (c.maxtilt - c.mintilt)) * DEG;
        }
        return [Math.sin(pan) * Math.cos(tilt), Math.sin(tilt), Math.cos(pan) * Math.cos(tilt)];
    };

    // Texels per radian of a level at its finest place, the measure for level choice and the zoom limit.
    TileSet.prototype.texelsPerRadian = function (level) {
        if (this.cube) return level.width / 2;
        var span = Math.max(1e-6, (this.camera.maxpan - this.camera.minpan) * DEG);
        return level.width / span;
    };

    function dirOf(pan, tilt) {
        var p = pan * DEG, t = tilt * DEG;
        return [Math.sin(p) * Math.cos(t), Math.sin(t), Math.cos(p) * Math.cos(t)];
    }
    function panTiltOf(d) {
        var pan = Math.atan2(d[0], d[2]) / DEG;
        var tilt = Math.atan2(d[1], Math.sqrt(d[0] * d[0] + d[2] * d[2])) / DEG;
        return [wrap360(pan), tilt];
    }

    // ---- the view ------------------------------------------------------------------------------

    function View(tiles, node, maxZoom) {
        this.tiles = tiles;
        var c = tiles.camera;
        this.planar = tiles.projection === 'planar';
        this.panSpan = c.maxpan - c.minpan;
        this.full360 = this.panSpan >= 359.99;
        this.fullSphere = this.full360 && c.maxtilt - c.mintilt >= 179.99;
        this.maxZoom = maxZoom > 0 && maxZoom <= 64 ? maxZoom : DEFAULT_MAX_ZOOM;
        var v = node.view || {};
        this.pan = num(v.pan, c.minpan + this.panSpan / 2);
        this.tilt = num(v.tilt, 0);
        this.hfov = num(v.hfov, 90);
        this.lp = 0; // 0 rectilinear .. 1 stereographic ("little planet")
        this.fitPending = true;
        // The flat plane: centre in level-1 pixels and device pixels per level-1 pixel.
        this.cx = 0; this.cy = 0; this.zoom = 0;
        this.cssRatio = 1;
    }

    View.prototype.state = function () {
        return { pan: this.pan, tilt: this.tilt, hfov: this.hfov, cx: this.cx, cy: this.cy, zoom: this.zoom, lp: this.lp };
    };

    // Focal length in device pixels for a view width.
    View.prototype.focal = function (width, hfov) {
        var h = (hfov === undefined ? this.hfov : hfov) * DEG / 2;
        return (width / 2) * (Math.cos(h) + this.lp) / Math.sin(h);
    };
    View.prototype.hfovForFocal = function (width, f) {
        // Inverse of focal for lp = 0; with a fisheye share it is found by bisection.
        if (this.lp === 0) return 2 * Math.atan(width / 2 / f) / DEG;
        var lo = 0.1, hi = 359;
        for (var i = 0; i < 40; i++) {
            var mid = (lo + hi) / 2;
            if (this.focal(width, mid) > f) lo = mid; else hi = mid;
        }
        return (lo + hi) / 2;
    };

    // The closest look: the finest level magnified by the file's factor (a texel then covers that
    // many CSS pixels), never closer, and never below the camera's own limit. For a small panorama
    // this can be wider than the opening field, or than the widest field the view allows; the
    // view's limits then open it at the closest field, or at the widest where that is narrower.
    View.prototype.minHfov = function (width) {
        var c = this.tiles.camera;
        var first = this.tiles.levels[0];
        var limit = c.minhfov;
        // A little planet is an overview; the cap is for close looks.
        if (first && this.lp === 0) {
            var fMax = this.tiles.texelsPerRadian(first) * this.cssRatio * this.maxZoom;
            limit = Math.max(limit, this.hfovForFocal(width, fMax));
        }
        return limit;
    };

    // How far the border of a rectilinear screen reaches at tilt t for a field hfov (degrees;
    // aspect = height / width): the highest and the lowest tilt any border pixel shows and half
    // the pan range the border spans. A tilted screen's top and bottom edges bow away from the
    // horizon, so these extremes lie at the corners or at the middles of those edges; an edge
    // past a pole shows the pole.
    function screenReach(t, hfov, aspect) {
        var a = Math.tan(hfov * DEG / 2), b = a * aspect;
        var st = Math.sin(t * DEG), ct = Math.cos(t * DEG);
        // Depth of the top and bottom edges towards the view's heading.
        var zTop = ct + b * st, zBottom = ct - b * st;
        function tiltAt(x, y, z) { return Math.atan2(y, Math.sqrt(x * x + z * z)) / DEG; }
        return {
            top: zTop <= 0 ? -90 : Math.min(tiltAt(0, st - b * ct, zTop), tiltAt(a, st - b * ct, zTop)),
            bottom: zBottom <= 0 ? 90 : Math.max(tiltAt(0, st + b * ct, zBottom), tiltAt(a, st + b * ct, zBottom)),
            halfPan: Math.atan2(a, Math.min(zTop, zBottom)) / DEG
        };
    }
    // The first x of lo..hi at which a test that turns from false to true holds (hi + 1: never).
    function firstTrue(lo, hi, test) {
        if (test(lo)) return lo;
        if (!test(hi)) return hi + 1;
        for (var i = 0; i < 40; i++) {
            var mid = (lo + hi) / 2;
            if (test(mid)) hi = mid; else lo = mid;
        }
        return hi;
    }

    // The tilts at which a screen of field hfov shows panorama in every pixel, [lowest, highest]
    // (lowest > highest: none).
    View.prototype.tiltRange = function (hfov, aspect) {
        var c = this.tiles.camera, span = this.panSpan, full = this.full360;
        var lo = firstTrue(-90, 90, function (t) { return screenReach(t, hfov, aspect).top >= c.mintilt; });
        var hi = firstTrue(-90, 90, function (t) { return screenReach(t, hfov, aspect).bottom > c.maxtilt; });
        if (!full) {
            // The pan range the screen spans grows as it tilts away from the horizon.
            var tooWide = function (t) { return 2 * screenReach(t, hfov, aspect).halfPan > span; };
            var away = tooWide(0) ? -1 : firstTrue(0, 90, tooWide);
            lo = Math.max(lo, -away);
            hi = Math.min(hi, away);
        }
        return [lo, Math.min(hi, 90)];
    };

    View.prototype.limit = function (width, height) {
        var c = this.tiles.camera;
        if (this.planar) {
            var first = this.tiles.levels[0];
            if (!first) return;
            var fit = Math.min(width / first.width, height / first.height);
            if (!(this.zoom > 0)) { this.zoom = fit; this.cx = first.width / 2; this.cy = first.height / 2; }
            // A picture shown fitted stays fitted when the window changes (a phone turned).
            else if (this.fittedZoom > 0 && Math.abs(this.zoom - this.fittedZoom) <= 1e-9 * this.fittedZoom) this.zoom = fit;
            this.zoom = clamp(this.zoom, Math.min(fit, this.cssRatio * this.maxZoom), Math.max(fit, this.cssRatio * this.maxZoom));
            this.fittedZoom = this.zoom === fit ? fit : 0;
            var halfW = width / 2 / this.zoom, halfH = height / 2 / this.zoom;
            this.cx = first.width <= 2 * halfW ? first.width / 2 : clamp(this.cx, halfW, first.width - halfW);
            this.cy = first.height <= 2 * halfH ? first.height / 2 : clamp(this.cy, halfH, first.height - halfH);
            return;
        }
        var aspect = height / width, portrait = aspect > 1;
        // The opening field was chosen on a landscape window, where it spans the long side; a
        // portrait window (a phone held upright) gets it along its long side too, not a field
        // stretched far beyond it from top to bottom. A window turned later keeps the field along
        // its long side in the same way.
        if (this.fitPending) {
            this.fitPending = false;
            if (portrait) this.hfov = 2 * Math.atan(Math.tan(this.hfov * DEG / 2) / aspect) / DEG;
        } else if (this.lastAspect && portrait !== this.lastAspect > 1) {
            var longField = this.lastAspect > 1 ? 2 * Math.atan(Math.tan(this.hfov * DEG / 2) * this.lastAspect) / DEG : this.hfov;
            this.hfov = portrait ? 2 * Math.atan(Math.tan(longField * DEG / 2) / aspect) / DEG : longField;
        }
        this.lastAspect = aspect;
        var tiltSpan = c.maxtilt - c.mintilt;
        var maxH = c.maxhfov;
        if (this.lp > 0) maxH = Math.max(maxH, 170 + this.lp * 130);
        if (!this.full360) maxH = Math.min(maxH, this.panSpan);
        if (this.lp === 0) {
            // The vertical field of view must fit the tilt range.
            var vMax = Math.min(tiltSpan, 179);
            var hForV = 2 * Math.atan(Math.tan(vMax * DEG / 2) / aspect) / DEG;
            maxH = Math.min(maxH, hForV);
        }
        this.hfov = clamp(this.hfov, Math.min(this.minHfov(width), maxH), maxH);
        if (this.lp === 0 && !this.fullSphere) {
            // Every pixel of the screen shows panorama: a screen too wide for the panorama at any
            // tilt narrows to the widest that fits.
            var range = this.tiltRange(this.hfov, aspect);
            if (range[0] > range[1]) {
                var self = this, wide = this.hfov;
                this.hfov = firstTrue(0.01, wide, function (h) { var r = self.tiltRange(h, aspect); return r[0] > r[1]; });
                this.hfov = Math.max(0.01, Math.min(wide, this.hfov) - 1e-6);
                range = this.tiltRange(this.hfov, aspect);
            }
            this.tilt = range[0] > range[1] ? (c.mintilt + c.maxtilt) / 2 : clamp(this.tilt, range[0], range[1]);
            if (!this.full360) {
                var halfPan = screenReach(this.tilt, this.hfov, aspect).halfPan;
                this.pan = 2 * halfPan >= this.panSpan ? c.minpan + this.panSpan / 2 : clamp(this.pan, c.minpan + halfPan, c.maxpan - halfPan);
            }
        } else {
            this.tilt = clamp(this.tilt, -90, 90);
            if (!this.full360)
                this.pan = this.panSpan <= this.hfov ? c.minpan + this.panSpan / 2 : clamp(this.pan, c.minpan + this.hfov / 2, c.maxpan - this.hfov / 2);
        }
        if (this.full360) this.pan = wrap360(this.pan);
    };

    // Camera of the current view for a viewport of w x h device pixels: camera-space position
    // of a direction, and its screen position (null behind the camera).
    View.prototype.camera = function (w, h) {
        var p = this.pan * DEG, t = this.tilt * DEG;
        var cp = Math.cos(p), sp = Math.sin(p), ct = Math.cos(t), st = Math.sin(t);
        var f = this.focal(w), lp = this.lp;
        var cam = {
            w: w, h: h, f: f, lp: lp, tolerance: AFFINE_TOLERANCE,
            toCamera: function (d) {
                var x1 = d[0] * cp - d[2] * sp, z1 = d[0] * sp + d[2] * cp;
                return [x1, d[1] * ct - z1 * st, d[1] * st + z1 * ct];
            },
            project: function (c) {
                var len = Math.sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                if (lp === 0) {
                    if (c[2] <= 0.02 * len) return null;
                    return [w / 2 + f * c[0] / c[2], h / 2 + f * c[1] / c[2]];
                }
                var cosT = c[2] / len;
                if (cosT + lp <= 0.08) return null;
                var rxy = Math.sqrt(c[0] * c[0] + c[1] * c[1]);
                if (rxy < 1e-12) return [w / 2, h / 2];
                var r = f * (rxy / len) / (cosT + lp);
                return [w / 2 + r * c[0] / rxy, h / 2 + r * c[1] / rxy];
            },
            // Direction of a screen position (rectilinear share only; good enough for picking).
            unproject: function (x, y) {
                var cx = (x - w / 2) / f, cy = (y - h / 2) / f, cz = 1;
                if (lp > 0) {
                    var r = Math.sqrt(cx * cx + cy * cy);
                    if (r > 1e-9) {
                        // r = sin/(cos+lp): solve for the angle from the axis.
                        var lo = 0, hi = Math.PI;
                        for (var i = 0; i < 40; i++) {
                            var m = (lo + hi) / 2;
                            if (Math.sin(m) / (Math.cos(m) + lp) < r && Math.cos(m) + lp > 0) lo = m; else hi = m;
                        }
                        var th = (lo + hi) / 2;
                        cx = cx / r * Math.sin(th); cy = cy / r * Math.sin(th); cz = Math.cos(th);
                    }
                }
                // Back from camera space.
                var y1 = cy * ct + cz * st, z1 = -cy * st + cz * ct;
                return [cx * cp + z1 * sp, y1, -cx * sp + z1 * cp];
            }
        };
        cam.point = function (d) { return cam.project(cam.toCamera(d)); };
        return cam;
    };

    // The level to draw: the coarsest whose detail is at least the screen's.
    View.prototype.chooseLevel = function (width) {
        var levels = this.tiles.levels;
        if (!levels.length) return null;
        var need = this.planar ? levels[0].width * this.zoom : this.focal(width) * 0.9;
        for (var i = levels.length - 1; i >= 0; i--) {
            var have = this.planar ? levels[i].width : this.tiles.texelsPerRadian(levels[i]);
            if (have >= need) return levels[i];
        }
        return levels[0];
    };

    // ---- meshes --------------------------------------------------------------------------------

    // Triangles of one image: camera-space positions (for WebGL) or screen positions, with image
    // pixel positions for the texture.
    function Mesh(image, screenSpace) { this.image = image; this.screen = screenSpace; this.pos = []; this.tex = []; }

    // Adds the patch (u0..u1, v0..v1) of a surface. `dir` gives the direction of a surface point,
    // `tex` its image pixel. In screen space patches are split until the affine triangles stay
    // within the tolerance of the true projection, so views across cube edges and curved images
    // line up; patches behind the camera or off the screen are dropped.
    function addPatch(mesh, cam, dir, tex, u0, v0, u1, v1, depth, bounds) {
        var um = (u0 + u1) / 2, vm = (v0 + v1) / 2;
        var d00 = cam.toCamera(dir(u0, v0)), d10 = cam.toCamera(dir(u1, v0));
        var d01 = cam.toCamera(dir(u0, v1)), d11 = cam.toCamera(dir(u1, v1));
        if (!mesh.screen) {
            // WebGL clips and interpolates in perspective; only the drop of hidden patches matters.
            if (d00[2] <= 0 && d10[2] <= 0 && d01[2] <= 0 && d11[2] <= 0 && depth > 0) return;
            pushTri(mesh, d00, d10, d01, tex(u0, v0), tex(u1, v0), tex(u0, v1));
            pushTri(mesh, d10, d11, d01, tex(u1, v0), tex(u1, v1), tex(u0, v1));
            return;
        }
        var s00 = cam.project(d00), s10 = cam.project(d10), s01 = cam.project(d01), s11 = cam.project(d11);
        if (mesh.uniform) {
            // A regular grid leaves no cracks where finer and coarser patches meet; WebGL draws
            // fisheye views this way.
            if (s00 && s10 && s01 && s11) {
                pushTri(mesh, s00, s10, s01, tex(u0, v0), tex(u1, v0), tex(u0, v1));
                pushTri(mesh, s10, s11, s01, tex(u1, v0), tex(u1, v1), tex(u0, v1));
            }
            return;
        }
        var maxDepth = 8;
        var split = false;
        if (!s00 || !s10 || !s01 || !s11) {
            if (!s00 && !s10 && !s01 && !s11 && depth > 1) return;
            if (depth >= maxDepth) return;
            split = true;
        } else {
            var minX = Math.min(s00[0], s10[0], s01[0], s11[0]), maxX = Math.max(s00[0], s10[0], s01[0], s11[0]);
            var minY = Math.min(s00[1], s10[1], s01[1], s11[1]), maxY = Math.max(s00[1], s10[1], s01[1], s11[1]);
            var slack = (maxX - minX + maxY - minY) * 0.25;
            if (maxX < bounds[0] - slack || minX > bounds[2] + slack || maxY < bounds[1] - slack || minY > bounds[3] + slack) return;
            if (depth < maxDepth) {
                var c = cam.point(dir(um, vm));
                var e0 = cam.point(dir(um, v0)), e1 = cam.point(dir(um, v1)), e2 = cam.point(dir(u0, vm)), e3 = cam.point(dir(u1, vm));
                if (!c || !e0 || !e1 || !e2 || !e3) split = true;
                else {
                    var err = Math.max(
                        dist(c, (s10[0] + s01[0]) / 2, (s10[1] + s01[1]) / 2),
                        dist(e0, (s00[0] + s10[0]) / 2, (s00[1] + s10[1]) / 2),
                        dist(e1, (s01[0] + s11[0]) / 2, (s01[1] + s11[1]) / 2),
                        dist(e2, (s00[0] + s01[0]) / 2, (s00[1] + s01[1]) / 2),
                        dist(e3, (s10[0] + s11[0]) / 2, (s10[1] + s11[1]) / 2));
                    split = err > cam.tolerance;
                }
            }
        }
        if (split) {
            addPatch(mesh, cam, dir, tex, u0, v0, um, vm, depth + 1, bounds);
            addPatch(mesh, cam, dir, tex, um, v0, u1, vm, depth + 1, bounds);
            addPatch(mesh, cam, dir, tex, u0, vm, um, v1, depth + 1, bounds);
            addPatch(mesh, cam, dir, tex, um, vm, u1, v1, depth + 1, bounds);
            return;
        }
        pushTri(mesh, s00, s10, s01, tex(u0, v0), tex(u1, v0), tex(u0, v1));
        pushTri(mesh, s10, s11, s01, tex(u1, v0), tex(u1, v1), tex(u0, v1));
    }
    function dist(p, x, y) { var dx = p[0] - x, dy = p[1] - y; return Math.sqrt(dx * dx + dy * dy); }
    function pushTri(mesh, a, b, c, ta, tb, tc) {
        if (mesh.screen) mesh.pos.push(a[0], a[1], b[0], b[1], c[0], c[1]);
        else mesh.pos.push(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
        mesh.tex.push(ta[0], ta[1], tb[0], tb[1], tc[0], tc[1]);
    }

    // ---- drawing ---------------------------------------------------------------------------------

    function Canvas2dRenderer(canvas) {
        this.kind = '2d';
        this.canvas = canvas;
        this.ctx = canvas.getContext('2d');
        if (!this.ctx) throw new Error('no 2D canvas');
    }
    Canvas2dRenderer.prototype.screenSpace = true;
    Canvas2dRenderer.prototype.begin = function (w, h, background) {
        var g = this.ctx;
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.globalAlpha = 1;
        g.fillStyle = background;
        g.fillRect(0, 0, w, h);
        g.imageSmoothingEnabled = true;
        g.imageSmoothingQuality = 'high';
    };
    Canvas2dRenderer.prototype.viewport = function (x, y, w, h) {
        var g = this.ctx;
        g.setTransform(1, 0, 0, 1, 0, 0);
        if (this.clipped) g.restore();
        g.save();
        g.beginPath();
        g.rect(x, y, w, h);
        g.clip();
        this.clipped = true;
        this.offset = [x, y];
    };
    Canvas2dRenderer.prototype.end = function () {
        if (this.clipped) { this.ctx.restore(); this.clipped = false; }
        this.offset = null;
    };
    // The image with a one-pixel border copied from its edges, so a triangle grown past a tile's
    // edge still finds the tile's own colours there.
    Canvas2dRenderer.prototype.padded = function (img) {
        this.pads = this.pads || new WeakMap();
        var p = this.pads.get(img);
        if (p) return p;
        var w = img.naturalWidth || img.width, h = img.naturalHeight || img.height;
        p = document.createElement('canvas');
        p.width = w + 2; p.height = h + 2;
        var g = p.getContext('2d');
        g.drawImage(img, 1, 1);
        g.drawImage(img, 0, 0, w, 1, 1, 0, w, 1);
        g.drawImage(img, 0, h - 1, w, 1, 1, h + 1, w, 1);
        g.drawImage(p, 1, 0, 1, h + 2, 0, 0, 1, h + 2);
        g.drawImage(p, w, 0, 1, h + 2, w + 1, 0, 1, h + 2);
        this.pads.set(img, p);
        return p;
    };
    // Each triangle is drawn with the affine map that takes its image corners to its screen
    // corners, clipped to the triangle grown by a pixel so neighbours leave no seams.
    Canvas2dRenderer.prototype.draw = function (mesh) {
        var g = this.ctx, p = mesh.pos, t = mesh.tex, img = this.padded(mesh.image);
        var iw = img.width, ih = img.height;
        var ox = this.offset ? this.offset[0] : 0, oy = this.offset ? this.offset[1] : 0;
        function grow(x, y, mx, my) {
            var dx = x - mx, dy = y - my, len = Math.sqrt(dx * dx + dy * dy) || 1;
            return [x + dx / len * 1.2, y + dy / len * 1.2];
        }
        for (var i = 0; i + 5 < p.length; i += 6) {
            var x0 = p[i] + ox, y0 = p[i + 1] + oy, x1 = p[i + 2] + ox, y1 = p[i + 3] + oy, x2 = p[i + 4] + ox, y2 = p[i + 5] + oy;
            var u0 = t[i] + 1, v0 = t[i + 1] + 1, u1 = t[i + 2] + 1, v1 = t[i + 3] + 1, u2 = t[i + 4] + 1, v2 = t[i + 5] + 1;
            var det = (u1 - u0) * (v2 - v0) - (u2 - u0) * (v1 - v0);
            if (Math.abs(det) < 1e-9) continue;
            var a = ((x1 - x0) * (v2 - v0) - (x2 - x0) * (v1 - v0)) / det;
            var b = ((y1 - y0) * (v2 - v0) - (y2 - y0) * (v1 - v0)) / det;
            var c = ((x2 - x0) * (u1 - u0) - (x1 - x0) * (u2 - u0)) / det;
            var d = ((y2 - y0) * (u1 - u0) - (y1 - y0) * (u2 - u0)) / det;
            var e = x0 - a * u0 - c * v0, f = y0 - b * u0 - d * v0;
            var mx = (x0 + x1 + x2) / 3, my = (y0 + y1 + y2) / 3;
            var q0 = grow(x0, y0, mx, my), q1 = grow(x1, y1, mx, my), q2 = grow(x2, y2, mx, my);
            g.save();
            g.beginPath();
            g.moveTo(q0[0], q0[1]);
            g.lineTo(q1[0], q1[1]);
            g.lineTo(q2[0], q2[1]);
            g.closePath();
            g.clip();
            g.setTransform(a, b, c, d, e, f);
            // Only the part of the image the triangle shows, so the browser samples little.
            var sx = Math.max(0, Math.floor(Math.min(u0, u1, u2)) - 2), sy = Math.max(0, Math.floor(Math.min(v0, v1, v2)) - 2);
            var ex = Math.min(iw, Math.ceil(Math.max(u0, u1, u2)) + 2), ey = Math.min(ih, Math.ceil(Math.max(v0, v1, v2)) + 2);
            if (ex > sx && ey > sy) g.drawImage(img, sx, sy, ex - sx, ey - sy, sx, sy, ex - sx, ey - sy);
            g.restore();
        }
    };
    Canvas2dRenderer.prototype.release = function () {};

    function WebGLRenderer(canvas) {
        this.kind = 'webgl';
        this.canvas = canvas;
        var opts = { alpha: false, antialias: false, preserveDrawingBuffer: true, premultipliedAlpha: false };
        var gl = canvas.getContext('webgl2', opts);
        this.gl2 = !!gl;
        if (!gl) gl = canvas.getContext('webgl', opts) || canvas.getContext('experimental-webgl', opts);
        if (!gl) throw new Error('no WebGL');
        this.gl = gl;
        function shader(type, src) {
            var s = gl.createShader(type);
            gl.shaderSource(s, src);
            gl.compileShader(s);
            if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
            return s;
        }
        var prog = gl.createProgram();
        // Camera-space positions go out with w = depth, so the GPU clips at the camera and maps
        // the texture in perspective; screen-space meshes (fisheye) pass through.
        gl.attachShader(prog, shader(gl.VERTEX_SHADER,
            'attribute vec3 pos; attribute vec2 tex; uniform vec2 screen; uniform vec2 focal; uniform float flat2d;' +
            'varying vec2 vt;' +
            'void main(){ vt = tex;' +
            ' if (flat2d > 0.5) gl_Position = vec4(pos.x / screen.x * 2.0 - 1.0, 1.0 - pos.y / screen.y * 2.0, 0.0, 1.0);' +
            ' else gl_Position = vec4(pos.x * focal.x, -pos.y * focal.y, 0.0, pos.z); }'));
        gl.attachShader(prog, shader(gl.FRAGMENT_SHADER,
            'precision mediump float; uniform sampler2D img; varying vec2 vt;' +
            'void main(){ gl_FragColor = vec4(texture2D(img, vt).rgb, 1.0); }'));
        gl.linkProgram(prog);
        if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error('WebGL program does not link');
        gl.useProgram(prog);
        this.locPos = gl.getAttribLocation(prog, 'pos');
        this.locTex = gl.getAttribLocation(prog, 'tex');
        this.locScreen = gl.getUniformLocation(prog, 'screen');
        this.locFocal = gl.getUniformLocation(prog, 'focal');
        this.locFlat = gl.getUniformLocation(prog, 'flat2d');
        this.posBuffer = gl.createBuffer();
        this.texBuffer = gl.createBuffer();
        this.textures = new Map();
    }
    WebGLRenderer.prototype.screenSpace = false;
    WebGLRenderer.prototype.begin = function (w, h, background) {
        var gl = this.gl;
        if (gl.isContextLost()) throw new Error('WebGL context lost');
        gl.viewport(0, 0, w, h);
        var m = /^#([0-9a-f]{6})$/i.exec(background);
        var rgb = m ? parseInt(m[1], 16) : 0;
        gl.clearColor((rgb >> 16 & 255) / 255, (rgb >> 8 & 255) / 255, (rgb & 255) / 255, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        this.size = [w, h];
    };
    WebGLRenderer.prototype.viewport = function (x, y, w, h, cam) {
        var gl = this.gl;
        gl.viewport(x, this.size[1] - y - h, w, h);
        gl.uniform2f(this.locScreen, w, h);
        if (cam) gl.uniform2f(this.locFocal, cam.f / (w / 2), cam.f / (h / 2));
    };
    WebGLRenderer.prototype.end = function () {};
    // Throws a SecurityError when the browser refuses the image (file:// counts as cross-origin).
    WebGLRenderer.prototype.texture = function (image) {
        var gl = this.gl;
        var t = this.textures.get(image);
        if (t) return t;
        t = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, t);
        try {
            gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, gl.RGB, gl.UNSIGNED_BYTE, image);
        } catch (e) {
            gl.deleteTexture(t);
            throw e;
        }
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        if (this.gl2) {
            gl.generateMipmap(gl.TEXTURE_2D);
            gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
        } else {
            gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        }
        this.textures.set(image, t);
        return t;
    };
    WebGLRenderer.prototype.release = function (image) {
        var t = this.textures.get(image);
        if (t) { this.gl.deleteTexture(t); this.textures.delete(image); }
    };
    WebGLRenderer.prototype.draw = function (mesh) {
        var gl = this.gl, img = mesh.image;
        var iw = img.naturalWidth || img.width, ih = img.naturalHeight || img.height;
        var n = mesh.tex.length / 2;
        var tex = new Float32Array(mesh.tex.length);
        for (var i = 0; i < tex.length; i += 2) { tex[i] = mesh.tex[i] / iw; tex[i + 1] = mesh.tex[i + 1] / ih; }
        var pos;
        if (mesh.screen) {
            pos = new Float32Array(n * 3);
            for (var k = 0; k < n; k++) { pos[3 * k] = mesh.pos[2 * k]; pos[3 * k + 1] = mesh.pos[2 * k + 1]; pos[3 * k + 2] = 1; }
        } else {
            pos = new Float32Array(mesh.pos);
        }
        gl.bindTexture(gl.TEXTURE_2D, this.texture(img));
        gl.uniform1f(this.locFlat, mesh.screen ? 1 : 0);
        gl.bindBuffer(gl.ARRAY_BUFFER, this.posBuffer);
        gl.bufferData(gl.ARRAY_BUFFER, pos, gl.STREAM_DRAW);
        gl.enableVertexAttribArray(this.locPos);
        gl.vertexAttribPointer(this.locPos, 3, gl.FLOAT, false, 0, 0);
        gl.bindBuffer(gl.ARRAY_BUFFER, this.texBuffer);
        gl.bufferData(gl.ARRAY_BUFFER, tex, gl.STREAM_DRAW);
        gl.enableVertexAttribArray(this.locTex);
        gl.vertexAttribPointer(this.locTex, 2, gl.FLOAT, false, 0, 0);
        gl.drawArrays(gl.TRIANGLES, 0, n);
    };

    // ---- the viewer ------------------------------------------------------------------------------

    var STYLE_SHEET =
        '.qvRoot{position:relative;overflow:hidden;touch-action:none;-webkit-user-select:none;user-select:none;outline:none;}' +
        '.qvRoot:focus-visible{outline:2px solid #fff;outline-offset:-3px;}' +
        '.qvSr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;}' +
        '.qvRoot canvas.qvPano{position:absolute;left:0;top:0;width:100%;height:100%;}' +
        '.qvUi{position:absolute;left:0;top:0;right:0;bottom:0;pointer-events:none;overflow:hidden;}' +
        '.qvEl{position:absolute;box-sizing:border-box;pointer-events:auto;}' +
        '.qvEl canvas{position:absolute;pointer-events:none;}' +
        // Where the keyboard is, for those who use it (a mouse click shows no ring).
        '.qvEl:focus-visible,.qvSpot:focus-visible{outline:2px solid #fff;outline-offset:1px;box-shadow:0 0 0 4px rgba(0,0,0,0.6);}' +
        '.qvText{position:absolute;box-sizing:border-box;pointer-events:none;white-space:pre-wrap;}' +
        '.qvScenes{position:absolute;left:4px;top:4px;max-width:60%;display:flex;flex-wrap:wrap;gap:4px;pointer-events:auto;}' +
        '.qvScenes button{font:13px Arial,Helvetica,sans-serif;color:#fff;background:rgba(0,0,0,0.75);' +
        'border:1px solid rgba(255,255,255,0.7);border-radius:3px;padding:3px 8px;cursor:pointer;}' +
        '.qvScenes button[aria-current]{background:#fff;color:#000;}' +
        '.qvPlanBox{position:absolute;right:4px;bottom:4px;display:flex;flex-direction:column;align-items:flex-end;gap:4px;pointer-events:auto;}' +
        '.qvPlanToggle{font:13px Arial,Helvetica,sans-serif;color:#fff;background:rgba(0,0,0,0.75);' +
        'border:1px solid rgba(255,255,255,0.7);border-radius:3px;padding:3px 8px;cursor:pointer;}' +
        '.qvPlan{position:relative;background:#fff;border:1px solid rgba(0,0,0,0.6);box-sizing:content-box;}' +
        '.qvPlan[hidden]{display:none;}' +
        '.qvPlan img,.qvPlan svg{position:absolute;left:0;top:0;width:100%;height:100%;}' +
        '.qvPlan svg{pointer-events:none;overflow:visible;}' +
        '.qvPlanWedge{fill:rgba(255,140,0,0.45);stroke:#c60;stroke-width:0;}' +
        '.qvPlanSpot{position:absolute;width:16px;height:16px;margin:-8px 0 0 -8px;padding:0;border-radius:50%;' +
        'border:2px solid #fff;background:#1565c0;box-shadow:0 0 0 1px #000;cursor:pointer;}' +
        '.qvPlanSpot[aria-current]{background:#e65100;width:20px;height:20px;margin:-10px 0 0 -10px;}' +
        '.qvPlanToggle:focus-visible,.qvPlanSpot:focus-visible,.qvScenes button:focus-visible{outline:2px solid #fff;outline-offset:1px;box-shadow:0 0 0 4px rgba(0,0,0,0.6);}' +
        '.qvMsg{position:absolute;box-sizing:border-box;pointer-events:auto;overflow:auto;max-height:90%;}' +
        '.qvSpot{position:absolute;left:0;top:0;pointer-events:auto;cursor:pointer;transform-origin:0 0;}' +
        '.qvSpotLabel{position:absolute;left:0;top:0;pointer-events:none;white-space:nowrap;transform:translate(-50%,-100%);}' +
        '.qvBusy{position:absolute;left:50%;top:50%;margin:-11px 0 0 -11px;width:22px;height:22px;border-radius:50%;pointer-events:none;' +
        'border:3px solid rgba(255,255,255,0.25);border-top-color:rgba(255,255,255,0.9);box-sizing:border-box;' +
        'animation:qvSpin 0.9s linear infinite;display:none;}' +
        '@keyframes qvSpin{to{transform:rotate(360deg);}}' +
        '.qvMenu{position:absolute;pointer-events:auto;font:13px Arial,Helvetica,sans-serif;color:#000;padding:4px 0;min-width:160px;z-index:20;}' +
        '.qvMenu div{padding:4px 14px;cursor:pointer;white-space:nowrap;}' +
        '.qvMenu div:hover{background:rgba(0,0,0,0.12);}' +
        '.qvMenu hr{border:0;border-top:1px solid rgba(0,0,0,0.25);margin:3px 0;}' +
        '.qvGallery{display:flex;align-items:center;overflow-x:auto;overflow-y:hidden;}' +
        '.qvThumb{position:relative;flex:none;cursor:pointer;background-size:cover;background-position:center;}' +
        '.qvMapPanel{position:absolute;overflow:hidden;background:#cfd8dc;}' +
        '.qvMarker{position:absolute;width:30px;height:48px;transform:translate(-15px,-42px);cursor:pointer;}' +
        'div.quilloViewerText1 a,div.quilloViewerText7 a,div.quilloViewerText8 a{color:#FDB815;}' +
        'div.quilloViewerText1 a:hover,div.quilloViewerText7 a:hover,div.quilloViewerText8 a:hover{color:#EFF517;}' +
        'div.quilloViewerText6 a,div.quilloViewerText6 a:hover{color:#FFF;}';

    function installStyles() {
        if (document.getElementById('quilloViewerStyles')) return;
        var st = document.createElement('style');
        st.id = 'quilloViewerStyles';
        st.textContent = STYLE_SHEET;
        (document.head || document.documentElement).appendChild(st);
    }

    // Phones lay out a page without a viewport tag for a desktop width; pages written before the
    // export added one get it here.
    function ensureViewportTag(options) {
        if (document.querySelector('meta[name="viewport"]')) return;
        var m = document.createElement('meta');
        m.name = 'viewport';
        var cover = options && typeof options.html5 === 'string' && options.html5.split('|').indexOf('viewport_fit_cover') >= 0;
        m.content = 'width=device-width, initial-scale=1' + (cover ? ', viewport-fit=cover' : '');
        (document.head || document.documentElement).appendChild(m);
    }

    function Viewer(container, paramUrl, options) {
        this.container = container;
        this.paramUrl = resolveUrl(paramUrl, window.location.href);
        this.options = options || {};
        this.hash = hashOptions();
        // The page's own scene; another one of the tour when the address names it.
        this.homeUrl = this.paramUrl;
        this.homeScene = this.sceneName = sceneNameOf(this.paramUrl);
        // Only the flag's own value: a published page stays a page whatever else an address carries.
        this.checking = this.hash.check === 'all';
        this.variant = /\.json(\?|#|$)/i.test(this.paramUrl.split('#')[0]) ? 'json' : 'js';
        // The scenes an address may name: the page's own, those the tour's list holds, and those
        // reached by the tour's own links. Anything else in an address is never loaded.
        this.knownScenes = Object.create(null);
        this.knownScenes[this.homeScene] = true;
        this.report = {
            ok: false, variant: this.variant, version: null, projection: null,
            renderer: null, webglRefused: null, levels: [], preview: null, thumbnail: null, includes: [], hotspots: [],
            functionErrors: [], errors: []
        };
        this.images = new Map(); // url -> {img, failed, used}
        this.frame = 0;
        this.pending = 0;
        this.background = '#000000';
        this.api = new ViewerApi(this);
        this.elements = {};
        this.extraElements = [];
        this.tweens = [];
        this.flares = [];
        this.spots = [];
        this.spotsVisible = true;
        this.startTime = now();
        this.lastInput = now();
        this.start();
    }

    Viewer.prototype.error = function (text) {
        this.report.errors.push(String(text));
        if (window.console) console.error('quilloViewer: ' + text);
    };

    Viewer.prototype.loadViewerFile = function (url) {
        var self = this;
        var p = this.variant === 'json' ? loadJsonFile(url) : loadScriptFile(url);
        return p.then(function (data) { return compileFunctions(data, url.split('/').pop(), self.report.functionErrors); });
    };

    Viewer.prototype.start = function () {
        var self = this;
        var c = this.container;
        installStyles();
        ensureViewportTag(this.options);
        c.classList.add('qvRoot');
        if (getComputedStyle(c).position === 'static') c.style.position = 'relative';
        if (!c.hasAttribute('tabindex')) c.setAttribute('tabindex', '0');
        // The panorama itself takes the arrow keys (and plus, minus) from a screen reader too.
        if (!c.hasAttribute('role')) c.setAttribute('role', 'application');
        if (!c.hasAttribute('aria-label')) c.setAttribute('aria-label', 'Panorama (Pfeiltasten drehen, Plus und Minus zoomen)');
        this.makeRenderer(this.hash.renderer === '2d' ? '2d' : 'webgl');
        this.ui = document.createElement('div');
        this.ui.className = 'qvUi';
        c.appendChild(this.ui);
        this.overlay = document.createElement('canvas');
        this.overlay.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none;';
        this.ui.appendChild(this.overlay);
        this.spotLayer = document.createElement('div');
        this.spotLayer.style.cssText = 'position:absolute;left:0;top:0;right:0;bottom:0;pointer-events:none;';
        this.ui.appendChild(this.spotLayer);
        // Tells a screen reader which scene shows after a change.
        this.announcer = document.createElement('div');
        this.announcer.className = 'qvSr';
        this.announcer.setAttribute('role', 'status');
        this.ui.appendChild(this.announcer);
        this.pageTitle = document.title;
        this.busy = document.createElement('div');
        this.busy.className = 'qvBusy';
        this.ui.appendChild(this.busy);
        this.busyFiles = 1;
        this.updateBusy();
        this.noteProgress();

        this.loadViewerFile(this.paramUrl).then(function (root) {
            self.root = root;
            return self.setUp(root);
        }).catch(function (e) {
            self.busyFiles = 0;
            self.updateBusy();
            self.error(e.message || e);
            self.showFailure(e.message || String(e));
            self.finish('failed');
        });
    };

    // A fresh canvas each time: one that gave a WebGL context cannot give a 2D one.
    Viewer.prototype.makeRenderer = function (kind) {
        var canvas = document.createElement('canvas');
        canvas.className = 'qvPano';
        var old = this.canvas;
        if (old && old.parentNode) old.parentNode.replaceChild(canvas, old);
        else this.container.insertBefore(canvas, this.container.firstChild);
        this.canvas = canvas;
        this.renderer = null;
        if (kind === 'webgl') {
            try { this.renderer = new WebGLRenderer(canvas); } catch (e) {
                this.renderer = null;
                var plain = document.createElement('canvas');
                plain.className = 'qvPano';
                canvas.parentNode.replaceChild(plain, canvas);
                this.canvas = canvas = plain;
            }
        }
        if (!this.renderer) this.renderer = new Canvas2dRenderer(canvas);
        this.report.renderer = this.renderer.kind;
    };

    // The browser would not let WebGL read an image (a page opened from disk): draw in 2D.
    Viewer.prototype.fallBackTo2d = function (reason) {
        if (this.renderer.kind === '2d') return;
        this.report.webglRefused = String(reason && reason.message || reason);
        this.makeRenderer('2d');
        this.requestDraw();
    };

    Viewer.prototype.showFailure = function (text) {
        var box = document.createElement('div');
        box.className = 'qvText';
        box.style.cssText = 'left:10%;right:10%;top:40%;text-align:center;color:#fff;font:14px Arial,Helvetica,sans-serif;';
        box.setAttribute('role', 'alert');
        box.textContent = 'Das Panorama kann nicht angezeigt werden.';
        this.ui.appendChild(box);
        void text;
    };

    // A short message over the panorama, read out by screen readers, gone after a while; with
    // `lasting`, until the scene changes.
    Viewer.prototype.notice = function (text, lasting) {
        var box = this.noticeBox;
        if (!box) {
            box = this.noticeBox = document.createElement('div');
            box.className = 'qvText';
            box.setAttribute('role', 'status');
            box.style.cssText = 'left:10%;right:10%;top:40%;text-align:center;color:#fff;background:rgba(0,0,0,0.7);' +
                'padding:6px;border-radius:4px;font:14px Arial,Helvetica,sans-serif;pointer-events:none;';
            this.ui.appendChild(box);
        }
        this.noticeText = text;
        box.textContent = text;
        box.style.display = '';
        clearTimeout(this.noticeTimer);
        var self = this;
        if (!lasting) this.noticeTimer = setTimeout(function () { self.clearNotice(); }, 6000);
    };

    Viewer.prototype.clearNotice = function () {
        clearTimeout(this.noticeTimer);
        if (!this.noticeBox) return;
        this.noticeBox.style.display = 'none';
        this.noticeBox.textContent = '';
        this.noticeText = '';
    };

    // A tile or the preview of the scene shown did not load: said once a scene, naming the folder
    // its images were to come from.
    Viewer.prototype.sceneImagesMissing = function (url) {
        if (this.imagesMissingFor === this.paramUrl) return;
        this.imagesMissingFor = this.paramUrl;
        var path = String(url).split('#')[0].split('?')[0].split('/');
        // The tiles of an export lie in a version folder of the scene's tile folder, which is the
        // one to name: the version's name means nothing to whoever looks after the tour.
        var at = path.length - 2;
        if (at > 0 && /^v[0-9]+-[A-Za-z0-9]{6}$/.test(path[at])) at -= 1;
        var folder = path.length > 1 ? decodeURIComponent(path[at]) + '/' : decodeURIComponent(path[0]);
        this.notice(TEXT_SCENE_IMAGES_MISSING + folder, true);
    };

    // The parameter file of a scene did not load: said with its name.
    Viewer.prototype.sceneFileMissing = function (url) {
        var name = String(url).split('#')[0].split('?')[0].split('/').pop();
        this.notice(TEXT_SCENE_FILE_MISSING + decodeURIComponent(name));
    };

    Viewer.prototype.setUp = function (root) {
        var self = this;
        var version = root.version;
        this.report.version = version === undefined ? null : version;
        if (!(parseFloat(version) >= 4)) this.error('unsupported version ' + version);
        this.control = root.control || {};
        var includes = Array.isArray(root.include) ? root.include : [];
        var chain = Promise.resolve();
        this.skin = {};
        this.galleryData = null;
        includes.forEach(function (inc, i) {
            var src = inc && inc.src ? fileUrl(inc.src, self.paramUrl) : null;
            chain = chain.then(function () {
                if (!src) { self.report.includes.push({ src: null, ok: false, error: 'no src' }); return; }
                return self.loadViewerFile(src).then(function (data) {
                    self.report.includes.push({ src: inc.src, ok: true, error: null });
                    self.useInclude(data, src);
                }, function (e) {
                    self.report.includes.push({ src: inc.src, ok: false, error: e.message });
                    self.error(e.message);
                });
            });
        });
        return chain.then(function () {
            // Every export writes the tour's list beside its parameter files; the parameters
            // name it only when a gallery or a map shows it.
            if (self.galleryData) return;
            var list = fileUrl('quilloViewerGallery' + (self.variant === 'json' ? '.json' : '.js'), self.paramUrl);
            return self.loadViewerFile(list).then(function (data) {
                if (data && Array.isArray(data.gallery)) self.useInclude(data, list);
            }, function () { /* a tour of one scene, or one written before the list */ });
        }).then(function () {
            self.learnScenes();
            return self.firstScene(root);
        }).then(function (first) {
            self.busyFiles = 0;
            self.paramUrl = first.url;
            self.sceneName = first.name;
            self.setUpNode(first.root, first.root.node || first.root, first.url);
            self.buildSkin(root);
            self.setUpDone = true;
            self.checkThumbnail();
            if (self.hash.check === 'all') self.checkAllTiles();
            self.interactionSetUp();
            self.followSceneInAddress();
            self.buildSceneList();
            self.setUpPlan();
            self.sceneStarted();
            self.requestDraw();
            // The scenes the doors lead to are fetched once this one has its own tiles.
            self.sceneFrame = self.frame;
            self.whenSceneShown(15000).then(function () { self.preloadLinkedScenes(); });
            if (first.refused) {
                self.notice(first.refused);
                self.setSceneInAddress(self.sceneName, true);
            }
            window.addEventListener('resize', function () { self.resized(); });
        });
    };

    // The scene the address names when it is one of the tour's own, else the page's own scene,
    // with the reason in `refused`: { root, url, name, refused }.
    Viewer.prototype.firstScene = function (root) {
        var self = this, want = this.hash.scene;
        var home = { root: root, url: this.paramUrl, name: this.homeScene, refused: null };
        if (!want || want === this.homeScene || !this.onlyViewerOnPage()) return Promise.resolve(home);
        if (!this.isTourScene(want)) {
            home.refused = TEXT_UNKNOWN_SCENE;
            return Promise.resolve(home);
        }
        var url = this.sceneUrl(want);
        return this.loadViewerFile(url).then(function (r) {
            if (!r || !(r.node || r).image) throw new Error('the panorama has no tile set ("image") in ' + url);
            return { root: r, url: url, name: want, refused: null };
        }).catch(function (e) {
            if (window.console) console.warn('quilloViewer: ' + (e && e.message || e));
            home.refused = TEXT_SCENE_FAILED;
            return home;
        });
    };

    Viewer.prototype.useInclude = function (data, src) {
        var self = this;
        if (Array.isArray(data.gallery)) {
            // The tour's floor plan, a file of its own beside the list: only a plain name of it.
            if (typeof data.plan === 'string' && /^[^\/\\:?#]+\.js$/i.test(data.plan) && data.plan.charAt(0) !== '.')
                this.planUrl = fileUrl(data.plan, src);
            this.galleryData = data.gallery.filter(function (e) { return e && e.href; }).map(function (e) {
                var entry = { thumbnail: e.thumbnail, href: e.href, text: e.text, location: e.location };
                entry.url = fileUrl(e.href, src);
                entry.thumbUrl = e.thumbnail ? fileUrl(e.thumbnail, src) : null;
                if (entry.thumbUrl && self.checking) self.checkImage(entry.thumbUrl, 'gallery thumbnail');
                return entry;
            });
            return;
        }
        // The skin: later includes add to what earlier ones gave.
        Object.keys(data).forEach(function (k) {
            if (k === 'actions' && Array.isArray(self.skin.actions)) self.skin.actions = self.skin.actions.concat(data.actions);
            else self.skin[k] = data[k];
        });
        if (data.settings && typeof data.settings.backgroundcolor === 'string' && /^#[0-9a-f]{6}$/i.test(data.settings.backgroundcolor))
            this.background = data.settings.backgroundcolor;
    };

    // The panorama of a parameter file: tiles, view, hotspots, flares, title, audio.
    Viewer.prototype.setUpNode = function (root, node, baseUrl) {
        if (!node || !node.image) throw new Error('the panorama has no tile set ("image")');
        this.node = node;
        this.nodeBase = baseUrl;
        this.tiles = new TileSet(node.image, baseUrl, cameraOf(node));
        this.report.projection = this.tiles.projection;
        this.view = new View(this.tiles, node, num(root.control && root.control.maxzoom, DEFAULT_MAX_ZOOM));
        this.viewStart = this.view.state();
        this.previewImage = null;
        this.autoplay = node.autoplay || {};
        this.playing = false;
        var self = this;
        if (this.tiles.preview) {
            this.pending++;
            loadImage(this.tiles.preview).then(function (img) {
                self.pending--;
                if (self.tiles.preview !== img && img && img.src !== self.tiles.preview) { /* a later scene */ }
                self.previewImage = img;
                self.report.preview = !!img;
                if (!img) {
                    self.error('preview missing: ' + self.tiles.preview);
                    self.sceneImagesMissing(self.tiles.preview);
                }
                self.requestDraw();
                self.maybeFinish();
            });
        }
        if (root.logo && root.logo.src) this.setUpLogo(root.logo, baseUrl);
        this.setUpHotspots(node, baseUrl);
        this.setUpTitle(node);
        this.setUpAudio(root.audio || node.audio, baseUrl);
        this.dataObjects = {};
        if (root.data && root.data.id) this.dataObjects[root.data.id] = root.data;
        if (node.data && node.data.id) this.dataObjects[node.data.id] = node.data;
        this.flares = Array.isArray(node.lensflare) ? node.lensflare.filter(function (f) { return f && isFinite(num(f.pan, NaN)); }) : [];
        this.sceneTime = now();
    };

    Viewer.prototype.setUpLogo = function (logo, base) {
        if (this.logoEl) this.logoEl.remove();
        var img = document.createElement('img');
        img.className = 'qvEl';
        img.alt = '';
        img.style.cssText = 'right:8px;top:8px;' + (typeof logo.style === 'string' ? logo.style : '');
        img.src = fileUrl(logo.src, base);
        var self = this;
        if (this.checking) this.checkImage(img.src, 'logo');
        if (logo.href && safeLink(logo.href, base)) {
            img.style.cursor = 'pointer';
            img.addEventListener('click', function (ev) { ev.stopPropagation(); openLink(logo.href, logo.target || '_blank', base); });
        } else {
            img.style.pointerEvents = 'none';
        }
        img.addEventListener('pointerdown', function (ev) { ev.stopPropagation(); });
        this.ui.appendChild(img);
        this.logoEl = img;
        void self;
    };

    // ---- images and tiles ----------------------------------------------------------------------------

    // The tile image, loading it on first use; null until it has loaded.
    Viewer.prototype.tileImage = function (url, request) {
        var self = this;
        var e = this.images.get(url);
        if (e) { e.used = this.frame; return e.img; }
        if (!request) return null;
        e = { img: null, failed: false, used: this.frame, loading: true };
        this.images.set(url, e);
        this.pending++;
        this.tilesLoading++;
        loadImage(url).then(function (img) {
            self.pending--;
            self.tilesLoading--;
            e.loading = false;
            e.img = img;
            e.failed = !img;
            if (!img) self.sceneImagesMissing(url);
            self.requestDraw();
            self.maybeFinish();
        });
        return null;
    };
    Viewer.prototype.tilesLoading = 0;

    Viewer.prototype.trimImages = function () {
        if (this.images.size <= IMAGE_CACHE) return;
        var frame = this.frame, list = [];
        this.images.forEach(function (e, url) { if (!e.loading && e.used < frame) list.push([e.used, url]); });
        list.sort(function (a, b) { return a[0] - b[0]; });
        for (var i = 0; i < list.length && this.images.size > IMAGE_CACHE; i++) {
            var e = this.images.get(list[i][1]);
            if (e.img) this.renderer.release(e.img);
            this.images.delete(list[i][1]);
        }
    };

    // Whether a patch of a surface can show in the viewport, from a few sample points.
    function patchVisible(cam, dir, u0, v0, u1, v1, bounds) {
        var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity, behind = 0, total = 0;
        for (var j = 0; j <= 2; j++) {
            for (var i = 0; i <= 2; i++) {
                total++;
                var s = cam.point(dir(u0 + (u1 - u0) * i / 2, v0 + (v1 - v0) * j / 2));
                if (!s) { behind++; continue; }
                if (s[0] < minX) minX = s[0]; if (s[0] > maxX) maxX = s[0];
                if (s[1] < minY) minY = s[1]; if (s[1] > maxY) maxY = s[1];
            }
        }
        if (behind === total) return false;
        if (behind > 0) return true;
        var slack = (maxX - minX + maxY - minY) * 0.25;
        return !(maxX < bounds[0] - slack || minX > bounds[2] + slack || maxY < bounds[1] - slack || minY > bounds[3] + slack);
    }

    // The tiles of a level that the view shows: [{surface, row, col, x0, y0, tw, th, url}].
    Viewer.prototype.visibleTiles = function (level, cam, bounds) {
        var ts = this.tiles, view = this.view, out = [];
        var size = level.tilesize, self = this;
        ts.surfaces().forEach(function (surface) {
            for (var r = 0; r < level.rows; r++) {
                for (var c = 0; c < level.cols; c++) {
                    var x0 = c * size, y0 = r * size;
                    var tw = Math.min(size, level.width - x0), th = Math.min(size, level.height - y0);
                    var visible;
                    if (view.planar) {
                        var sc = view.zoom * ts.levels[0].width / level.width;
                        var sx = bounds[0] + (bounds[2] - bounds[0]) / 2 + (x0 * ts.levels[0].width / level.width - view.cx) * view.zoom;
                        var sy = bounds[1] + (bounds[3] - bounds[1]) / 2 + (y0 * ts.levels[0].height / level.height - view.cy) * view.zoom;
                        visible = sx < bounds[2] && sx + tw * sc > bounds[0] && sy < bounds[3] && sy + th * sc > bounds[1];
                    } else {
                        visible = patchVisible(cam, self.surfaceDir(level, surface), x0 / level.width, y0 / level.height,
                            (x0 + tw) / level.width, (y0 + th) / level.height, bounds);
                    }
                    if (visible && ts.tileExists(level, surface, r, c))
                        out.push({ surface: surface, row: r, col: c, x0: x0, y0: y0, tw: tw, th: th, url: ts.tileUrl(level, surface, r, c) });
                }
            }
        });
        return out;
    };

    // Direction of a surface point given in 0..1 of the whole level.
    Viewer.prototype.surfaceDir = function (level, surface) {
        var ts = this.tiles;
        if (ts.cube) return function (u, v) { return faceDirection(surface, u, v); };
        return function (u, v) { return ts.flatDirection(u, v); };
    };

    // The mesh of one tile (or of the preview) for the current view.
    Viewer.prototype.tileMesh = function (img, level, tile, cam, bounds) {
        var view = this.view, ts = this.tiles;
        var mesh = new Mesh(img, this.renderer.screenSpace || view.lp > 0 || view.planar);
        if (view.planar) {
            var first = ts.levels[0];
            var k = first.width / level.width;
            var w = bounds[2] - bounds[0], h = bounds[3] - bounds[1];
            var px = function (x, y) { return [w / 2 + (x * k - view.cx) * view.zoom, h / 2 + (y * k - view.cy) * view.zoom]; };
            var a = px(tile.x0, tile.y0), b = px(tile.x0 + tile.tw, tile.y0 + tile.th);
            var iw = img.naturalWidth, ih = img.naturalHeight;
            pushTri(mesh, a, [b[0], a[1]], [a[0], b[1]], [0, 0], [iw, 0], [0, ih]);
            pushTri(mesh, [b[0], a[1]], b, [a[0], b[1]], [iw, 0], [iw, ih], [0, ih]);
            return mesh;
        }
        var dir = this.surfaceDir(level, tile.surface);
        var u0 = tile.x0 / level.width, v0 = tile.y0 / level.height;
        var du = tile.tw / level.width, dv = tile.th / level.height;
        var sx = img.naturalWidth / du, sy = img.naturalHeight / dv;
        var tex = function (u, v) { return [(u - u0) * sx, (v - v0) * sy]; };
        // Curved surfaces need small patches; a cube face is flat.
        var spanDeg = ts.cube ? 90 : Math.max(view.panSpan, 1);
        var steps = ts.cube && view.lp === 0 ? 1 : Math.max(1, Math.ceil(spanDeg * Math.max(du, dv) / 6));
        if (mesh.screen && !this.renderer.screenSpace) {
            mesh.uniform = true;
            steps = Math.max(2, Math.ceil(spanDeg * Math.max(du, dv) / 1.5));
        }
        var localBounds = [0, 0, bounds[2] - bounds[0], bounds[3] - bounds[1]];
        for (var j = 0; j < steps; j++)
            for (var i = 0; i < steps; i++)
                addPatch(mesh, cam, dir, tex, u0 + du * i / steps, v0 + dv * j / steps, u0 + du * (i + 1) / steps, v0 + dv * (j + 1) / steps, 0, localBounds);
        return mesh;
    };

    // The preview drawn under the tiles: the whole flat image, or the six faces of the strip.
    Viewer.prototype.previewMeshes = function (cam, bounds) {
        var img = this.previewImage, ts = this.tiles, out = [], self = this;
        if (!img || !ts.levels.length) return out;
        var first = ts.levels[0];
        if (ts.cube) {
            var cell = img.naturalHeight;
            FACES.forEach(function (face) {
                var mesh = new Mesh(img, self.renderer.screenSpace || self.view.lp > 0);
                var x0 = STRIP_CELL[face] * cell;
                var dir = function (u, v) { return faceDirection(face, u, v); };
                var tex = function (u, v) { return [x0 + clamp(u, 0.002, 0.998) * cell, clamp(v, 0.002, 0.998) * cell]; };
                var n = self.view.lp > 0 ? 8 : 1;
                if (mesh.screen && !self.renderer.screenSpace) { mesh.uniform = true; n = 48; }
                for (var j = 0; j < n; j++)
                    for (var i = 0; i < n; i++)
                        addPatch(mesh, cam, dir, tex, i / n, j / n, (i + 1) / n, (j + 1) / n, 0, [0, 0, bounds[2] - bounds[0], bounds[3] - bounds[1]]);
                out.push(mesh);
            });
            return out;
        }
        var whole = { surface: 'flat', x0: 0, y0: 0, tw: first.width, th: first.height };
        out.push(this.tileMesh(img, first, whole, cam, bounds));
        return out;
    };

    Viewer.prototype.requestDraw = function () {
        var self = this;
        if (this.drawQueued) return;
        this.drawQueued = true;
        (window.requestAnimationFrame || function (f) { return setTimeout(f, 16); })(function () {
            self.drawQueued = false;
            self.tick();
        });
    };

    // One animation step: motion, tweens, auto-play, then the frame.
    Viewer.prototype.tick = function () {
        var t = now();
        var dt = this.lastTick ? Math.min(0.1, (t - this.lastTick) / 1000) : 0;
        this.lastTick = t;
        var moving = false;
        if (this.view) {
            moving = this.stepMotion(dt) || moving;
            moving = this.stepTweens(t) || moving;
            moving = this.stepAutoPlay(dt) || moving;
            moving = this.stepGyro() || moving;
        }
        // A frame in motion is drawn as a draft; the first frame at rest redraws it fine.
        this.moving = moving || this.hasActiveWork();
        this.draw();
        this.drafted = this.moving;
        this.moving = false;
        if (this.setUpDone) this.fire('onframe');
        if (this.drafted || this.busyFiles || this.hasActiveWork()) this.requestDraw();
        else this.lastTick = 0;
    };

    Viewer.prototype.hasActiveWork = function () {
        return !!(this.motion && (this.motion.keys || this.motion.held || this.motion.vx || this.motion.vy || this.motion.vz)) ||
            this.tweens.length > 0 || this.playing;
    };

    Viewer.prototype.cssRatio = function () { return window.devicePixelRatio || 1; };

    Viewer.prototype.draw = function () {
        if (!this.tiles) return;
        this.frame++;
        var ratio = this.cssRatio();
        var cw = Math.max(1, this.container.clientWidth), ch = Math.max(1, this.container.clientHeight);
        var w = Math.max(1, Math.round(cw * ratio)), h = Math.max(1, Math.round(ch * ratio));
        var self = this;
        [this.canvas, this.overlay].forEach(function (c) {
            if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
        });
        this.view.cssRatio = ratio;
        var eyes = this.vrMode ? [[0, 0, Math.floor(w / 2), h], [Math.floor(w / 2), 0, w - Math.floor(w / 2), h]] : [[0, 0, w, h]];
        this.view.limit(eyes[0][2], eyes[0][3]);
        var missing = 0, level = null;
        try {
            this.renderer.begin(w, h, this.background);
            eyes.forEach(function (eye) {
                var cam = self.view.camera(eye[2], eye[3]);
                if (self.moving) cam.tolerance = AFFINE_TOLERANCE_MOVING;
                var bounds = [0, 0, eye[2], eye[3]];
                self.renderer.viewport(eye[0], eye[1], eye[2], eye[3], cam);
                level = self.view.chooseLevel(eye[2]);
                missing += self.drawLevels(level, cam, bounds);
            });
            this.renderer.end();
        } catch (e) {
            if (this.renderer.kind === 'webgl') { this.fallBackTo2d(e); return; }
            throw e;
        }
        this.eyes = eyes;
        this.lastLevel = level;
        this.levelComplete = missing === 0;
        this.drawOverlay(w, h, ratio);
        this.placeHotspots(w, h, ratio);
        this.updateOrientation();
        this.updatePlanWedge();
        this.updatePressed();
        this.updateBusy();
        this.trimImages();
        this.maybeFinish();
    };

    // The chosen level over whatever coarser levels and preview have already arrived, so the
    // previous level stays until the finer tiles are there. Returns the tiles still missing.
    Viewer.prototype.drawLevels = function (level, cam, bounds) {
        var self = this, ts = this.tiles;
        if (!level) return 0;
        var wanted = this.visibleTiles(level, cam, bounds);
        var missing = 0;
        wanted.forEach(function (t) {
            if (!t.url) return;
            t.img = self.tileImage(t.url, true);
            var e = self.images.get(t.url);
            if (!t.img && !(e && e.failed)) missing++;
        });
        // Fisheye views are drawn as many small triangles; what lies beneath fills any hairline
        // between them.
        if (missing > 0 || this.view.lp > 0) {
            this.previewMeshes(cam, bounds).forEach(function (m) { self.renderer.draw(m); });
            for (var i = ts.levels.length - 1; i > level.index; i--) {
                var coarse = ts.levels[i];
                this.visibleTiles(coarse, cam, bounds).forEach(function (t) {
                    var img = t.url ? self.tileImage(t.url, false) : null;
                    if (img) self.renderer.draw(self.tileMesh(img, coarse, t, cam, bounds));
                });
            }
        }
        wanted.forEach(function (t) {
            if (t.img) self.renderer.draw(self.tileMesh(t.img, level, t, cam, bounds));
        });
        return missing;
    };

    Viewer.prototype.updateBusy = function () {
        var busy = this.busyFiles > 0 || (this.tilesLoading > 0 && !this.levelComplete);
        this.busy.style.display = busy ? 'block' : 'none';
    };

    // Lens flares: rings along the line from the sun through the centre, and a glare that grows
    // as the sun nears the centre.
    var FLARE_RINGS = [
        [[0.0, 0.22, '255,240,200', 0.5], [0.4, 0.05, '255,200,150', 0.25], [0.7, 0.09, '180,220,255', 0.2], [1.2, 0.14, '200,255,200', 0.15], [1.6, 0.06, '255,255,255', 0.2]],
        [[0.0, 0.3, '255,230,180', 0.55], [0.5, 0.07, '255,180,120', 0.25], [1.0, 0.12, '150,200,255', 0.18], [1.5, 0.2, '255,220,160', 0.12]],
        [[0.0, 0.18, '255,255,255', 0.6], [0.3, 0.04, '255,255,200', 0.3], [0.6, 0.06, '200,200,255', 0.25], [0.9, 0.03, '255,200,200', 0.3], [1.3, 0.1, '200,255,255', 0.15]],
        [[0.0, 0.25, '255,210,140', 0.5], [0.8, 0.16, '255,150,100', 0.12], [1.4, 0.25, '120,160,255', 0.1]],
        [[0.0, 0.2, '240,240,255', 0.5], [0.45, 0.08, '220,220,255', 0.2], [1.1, 0.05, '255,230,200', 0.3]],
        [[0.0, 0.28, '255,250,230', 0.6], [0.6, 0.1, '255,210,170', 0.2], [1.0, 0.04, '255,255,255', 0.35], [1.8, 0.12, '170,210,255', 0.15]],
        [[0.0, 0.16, '255,255,240', 0.5], [0.35, 0.06, '255,240,200', 0.25], [0.75, 0.11, '255,190,160', 0.15], [1.25, 0.07, '190,255,220', 0.2]]
    ];
    Viewer.prototype.drawOverlay = function (w, h, ratio) {
        var g = this.overlay.getContext('2d');
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.clearRect(0, 0, w, h);
        if (!this.flares.length || this.view.planar || this.vrMode) return;
        var cam = this.view.camera(w, h), size = Math.min(w, h);
        this.flares.forEach(function (f) {
            var s = cam.point(dirOf(num(f.pan, 0), num(f.tilt, 0)));
            if (!s || s[0] < -w * 0.2 || s[0] > w * 1.2 || s[1] < -h * 0.2 || s[1] > h * 1.2) return;
            var cx = w / 2, cy = h / 2, vx = cx - s[0], vy = cy - s[1];
            var near = 1 - Math.min(1, Math.sqrt(vx * vx + vy * vy) / (size * 0.7));
            var scale = num(f.scale, 1), bright = num(f.brightening, 1);
            (FLARE_RINGS[clamp(Math.round(num(f.type, 0)), 0, FLARE_RINGS.length - 1)]).forEach(function (ring) {
                var x = s[0] + vx * ring[0] * 2, y = s[1] + vy * ring[0] * 2, r = ring[1] * size * scale * 0.5;
                var grad = g.createRadialGradient(x, y, 0, x, y, r);
                grad.addColorStop(0, 'rgba(' + ring[2] + ',' + ring[3] + ')');
                grad.addColorStop(1, 'rgba(' + ring[2] + ',0)');
                g.fillStyle = grad;
                g.beginPath();
                g.arc(x, y, r, 0, 2 * Math.PI);
                g.fill();
            });
            if (bright > 0 && near > 0) {
                g.fillStyle = 'rgba(255,255,245,' + (0.35 * near * near * bright) + ')';
                g.fillRect(0, 0, w, h);
            }
        });
    };

    Viewer.prototype.resized = function () {
        this.requestDraw();
        this.eachElement(function (el) { el.layout && el.layout(); });
        this.fire('onresize');
        this.eachElement(function (el) { if (typeof el.onresize === 'function' && el.kind !== 'events') el.call('onresize'); });
    };

    // ---- icon sheets -----------------------------------------------------------------------------

    // The icons the skin strings address: cells of 64 pixels, white shapes that tints recolour.
    function makeSkinSheet() {
        var c = document.createElement('canvas');
        c.width = 256; c.height = 576;
        var g = c.getContext('2d');
        g.fillStyle = '#fff'; g.strokeStyle = '#fff'; g.lineCap = 'round'; g.lineJoin = 'round';
        function cell(x, y, draw) { g.save(); g.translate(x, y); g.beginPath(); draw(); g.restore(); }
        function poly(pts, fill) {
            g.beginPath(); g.moveTo(pts[0], pts[1]);
            for (var i = 2; i < pts.length; i += 2) g.lineTo(pts[i], pts[i + 1]);
            g.closePath(); if (fill !== false) g.fill(); else g.stroke();
        }
        function ring(cx, cy, r, w) { g.lineWidth = w; g.beginPath(); g.arc(cx, cy, r, 0, 2 * Math.PI); g.stroke(); }
        function line(pts, w) {
            g.lineWidth = w; g.beginPath(); g.moveTo(pts[0], pts[1]);
            for (var i = 2; i < pts.length; i += 2) g.lineTo(pts[i], pts[i + 1]);
            g.stroke();
        }
        cell(0, 0, function () { ring(32, 32, 26, 5); g.fillRect(28, 27, 8, 22); g.beginPath(); g.arc(32, 18, 5, 0, 7); g.fill(); });
        cell(64, 0, function () { poly([20, 12, 52, 32, 20, 52]); });
        cell(128, 0, function () { g.fillRect(16, 12, 11, 40); g.fillRect(37, 12, 11, 40); });
        cell(192, 0, function () {
            line([8, 22, 8, 8, 22, 8], 6); line([42, 8, 56, 8, 56, 22], 6);
            line([56, 42, 56, 56, 42, 56], 6); line([22, 56, 8, 56, 8, 42], 6);
        });
        // Arrows: right, down, left, up.
        cell(0, 64, function () { poly([14, 26, 34, 26, 34, 12, 54, 32, 34, 52, 34, 38, 14, 38]); });
        cell(64, 64, function () { poly([26, 14, 38, 14, 38, 34, 52, 34, 32, 54, 12, 34, 26, 34]); });
        cell(128, 64, function () { poly([50, 26, 30, 26, 30, 12, 10, 32, 30, 52, 30, 38, 50, 38]); });
        cell(192, 64, function () { poly([26, 50, 38, 50, 38, 30, 52, 30, 32, 10, 12, 30, 26, 30]); });
        cell(0, 128, function () { g.beginPath(); g.arc(32, 32, 31, 0, 7); g.fill(); });
        cell(64, 128, function () {
            g.lineWidth = 5; g.strokeRect(22, 10, 20, 38); g.fillRect(29, 41, 6, 3);
            g.beginPath(); g.arc(32, 30, 27, 0.6 * Math.PI, 0.9 * Math.PI); g.stroke();
            g.beginPath(); g.arc(32, 30, 27, 1.6 * Math.PI, 1.9 * Math.PI); g.stroke();
        });
        cell(128, 128, function () { ring(27, 27, 17, 6); line([40, 40, 54, 54], 8); line([19, 27, 35, 27], 5); });
        cell(192, 128, function () { ring(27, 27, 17, 6); line([40, 40, 54, 54], 8); line([19, 27, 35, 27], 5); line([27, 19, 27, 35], 5); });
        cell(0, 192, function () { line([14, 22, 32, 40, 50, 22], 8); });
        cell(128, 192, function () { line([14, 42, 32, 24, 50, 42], 8); });
        cell(0, 256, function () { poly([8, 24, 20, 24, 34, 12, 34, 52, 20, 40, 8, 40]); line([42, 24, 56, 40], 5); line([56, 24, 42, 40], 5); });
        cell(64, 256, function () {
            poly([8, 24, 20, 24, 34, 12, 34, 52, 20, 40, 8, 40]);
            g.lineWidth = 4; g.beginPath(); g.arc(34, 32, 10, -0.9, 0.9); g.stroke();
            g.beginPath(); g.arc(34, 32, 19, -0.9, 0.9); g.stroke();
        });
        cell(128, 256, function () { ring(32, 32, 22, 5); ring(32, 32, 11, 5); g.beginPath(); g.arc(32, 32, 4, 0, 7); g.fill(); });
        cell(192, 256, function () {
            poly([6, 20, 58, 20, 58, 46, 40, 46, 32, 36, 24, 46, 6, 46]);
            g.globalCompositeOperation = 'destination-out';
            g.beginPath(); g.arc(19, 32, 6, 0, 7); g.arc(45, 32, 6, 0, 7); g.fill();
        });
        cell(128, 320, function () { [10, 27, 44].forEach(function (x) { [10, 27, 44].forEach(function (y) { g.fillRect(x, y, 11, 11); }); }); });
        cell(128, 384, function () { ring(32, 32, 26, 5); line([27, 18, 41, 32, 27, 46], 6); });
        cell(192, 384, function () { ring(32, 32, 26, 5); line([37, 18, 23, 32, 37, 46], 6); });
        cell(64, 448, function () { g.beginPath(); g.arc(32, 32, 28, 0, 7); g.fill(); });
        cell(128, 448, function () {
            g.beginPath(); g.arc(32, 24, 16, Math.PI * 0.85, Math.PI * 2.15); g.lineTo(32, 58); g.closePath(); g.fill();
            g.globalCompositeOperation = 'destination-out'; g.beginPath(); g.arc(32, 24, 6, 0, 7); g.fill();
        });
        cell(0, 512, function () { line([14, 14, 50, 50], 8); line([50, 14, 14, 50], 8); });
        return c;
    }

    // Compass cells of 128 pixels: dial face, needle half (pointing up), frame, dial ring.
    function makeCompassSheet() {
        var c = document.createElement('canvas');
        c.width = 512; c.height = 128;
        var g = c.getContext('2d');
        g.fillStyle = '#fff'; g.strokeStyle = '#fff';
        g.save(); g.translate(0, 0);
        g.globalAlpha = 0.35; g.beginPath(); g.arc(64, 64, 60, 0, 7); g.fill(); g.globalAlpha = 1;
        for (var i = 0; i < 4; i++) {
            g.save(); g.translate(64, 64); g.rotate(i * Math.PI / 2);
            g.beginPath(); g.moveTo(-7, -40); g.lineTo(0, -58); g.lineTo(7, -40); g.closePath(); g.fill();
            g.restore();
        }
        g.restore();
        g.save(); g.translate(128, 0);
        g.beginPath(); g.moveTo(56, 64); g.lineTo(64, 12); g.lineTo(72, 64); g.closePath(); g.fill();
        g.restore();
        g.save(); g.translate(256, 0); g.lineWidth = 6; g.beginPath(); g.arc(64, 64, 58, 0, 7); g.stroke(); g.restore();
        g.save(); g.translate(384, 0); g.lineWidth = 4; g.beginPath(); g.arc(64, 64, 60, 0, 7); g.stroke();
        for (var k = 0; k < 36; k++) {
            g.save(); g.translate(64, 64); g.rotate(k * Math.PI / 18);
            g.fillRect(-1, -60, 2, k % 9 === 0 ? 12 : 6);
            g.restore();
        }
        g.restore();
        return c;
    }

    var sheets = null;
    function skinSheets() {
        if (!sheets) sheets = { defaultSkin: makeSkinSheet(), defaultCompass: makeCompassSheet() };
        return sheets;
    }

    // ---- skin drawing strings ----------------------------------------------------------------------

    function splitArgs(text) {
        var out = [], depth = 0, cur = '';
        for (var i = 0; i < text.length; i++) {
            var ch = text[i];
            if (ch === '(') depth++;
            if (ch === ')') depth--;
            if (ch === ',' && depth === 0) { out.push(cur.trim()); cur = ''; } else cur += ch;
        }
        if (cur.trim() || out.length) out.push(cur.trim());
        return out;
    }
    function parseSkin(text) {
        var cmds = [], re = /([A-Za-z]+)\s*\(((?:[^()]|\([^()]*\))*)\)/g, m;
        text = String(text || '');
        while ((m = re.exec(text))) cmds.push({ name: m[1], args: splitArgs(m[2]) });
        return cmds;
    }
    function cssLength(v, whole) {
        v = String(v).trim();
        if (/%$/.test(v)) return parseFloat(v) / 100 * whole;
        return parseFloat(v) || 0;
    }
    function isColour(s) { return /^(#|rgb|hsl)/i.test(s || ''); }

    // Draws a skin string into `canvas`, sized for an element of w x h CSS pixels. Returns nothing;
    // named actions in a copy (rotateCanvas, drawDial) run on the copy's own canvas.
    function drawSkin(canvas, text, w, h, ratio, runAction) {
        var cmds = parseSkin(text);
        var box = { x: 0, y: 0, w: w, h: h, pw: w, ph: h };
        cmds.forEach(function (c) {
            if (c.name === 'dim' && c.args.length >= 6) {
                box = { x: cssLength(c.args[0], w), y: cssLength(c.args[1], h), w: cssLength(c.args[2], w), h: cssLength(c.args[3], h),
                    pw: num(c.args[4], w), ph: num(c.args[5], h) };
            }
        });
        canvas.style.left = box.x + 'px'; canvas.style.top = box.y + 'px';
        canvas.style.width = box.w + 'px'; canvas.style.height = box.h + 'px';
        var pxW = Math.max(1, Math.round(box.w * ratio)), pxH = Math.max(1, Math.round(box.h * ratio));
        if (canvas.width !== pxW || canvas.height !== pxH) { canvas.width = pxW; canvas.height = pxH; }
        var g = canvas.getContext('2d');
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.clearRect(0, 0, pxW, pxH);
        var ux = pxW / Math.max(1e-6, box.pw), uy = pxH / Math.max(1e-6, box.ph);
        var shadow = null, alpha = 1, s = skinSheets();
        cmds.forEach(function (c) {
            var a = c.args;
            if (c.name === 'shadow' && a.length >= 4) shadow = { blur: num(a[0], 0), x: num(a[1], 0), y: num(a[2], 0), colour: a.slice(3).join(',') };
            else if (c.name === 'comp') alpha = clamp(num(a[0], 1), 0, 1);
            else if (c.name === 'copy' && a.length >= 9) {
                var sheet = s[a[0]];
                if (!sheet) return;
                var n = a.slice(1, 9).map(function (x) { return num(x, 0); });
                var tint = null, action = null;
                for (var k = 9; k < a.length; k++) { if (isColour(a[k])) tint = a[k]; else if (a[k]) action = a[k]; }
                var tw = Math.max(1, Math.round(n[6] * ux)), th = Math.max(1, Math.round(n[7] * uy));
                var tmp = document.createElement('canvas');
                tmp.width = tw; tmp.height = th;
                var t = tmp.getContext('2d');
                if (tint) { t.fillStyle = tint; t.strokeStyle = tint; }
                if (action && runAction) runAction(action, t);
                t.drawImage(sheet, n[0], n[1], n[2], n[3], 0, 0, tw, th);
                if (tint) {
                    t.setTransform(1, 0, 0, 1, 0, 0);
                    t.globalCompositeOperation = 'source-in';
                    t.fillStyle = tint;
                    t.fillRect(0, 0, tw, th);
                }
                g.save();
                g.globalAlpha = alpha;
                if (shadow) {
                    g.shadowBlur = shadow.blur * ux; g.shadowOffsetX = shadow.x * ux; g.shadowOffsetY = shadow.y * uy;
                    g.shadowColor = shadow.colour;
                }
                g.drawImage(tmp, Math.round(n[4] * ux), Math.round(n[5] * uy));
                g.restore();
            }
        });
    }

    // ---- easing and tweens -------------------------------------------------------------------------

    var EASING = {
        linear: function (p) { return p; },
        easeInOutSine: function (p) { return -(Math.cos(Math.PI * p) - 1) / 2; },
        easeInOutQuad: function (p) { return p < 0.5 ? 2 * p * p : 1 - Math.pow(-2 * p + 2, 2) / 2; },
        easeOutExpo: function (p) { return p >= 1 ? 1 : 1 - Math.pow(2, -10 * p); },
        easeInQuad: function (p) { return p * p; },
        easeOutQuad: function (p) { return 1 - (1 - p) * (1 - p); }
    };
    var TWEEN_KEYS = { time: 1, delay: 1, transition: 1, onInit: 1, onUpdate: 1, onComplete: 1 };

    Viewer.prototype.tweens = [];
    Viewer.prototype.addTween = function (target, params, replace) {
        if (!this.tweens || this.tweens === Viewer.prototype.tweens) this.tweens = [];
        if (replace) this.tweens = this.tweens.filter(function (t) { return t.target !== target; });
        var props = {};
        Object.keys(params || {}).forEach(function (k) { if (!TWEEN_KEYS[k]) props[k] = num(params[k], 0); });
        this.tweens.push({
            target: target, params: params || {}, props: props, from: null,
            start: now() + num(params && params.delay, 0) * 1000,
            time: reducedMotion() ? 0 : Math.max(0, num(params && params.time, 0.5)) * 1000,
            ease: EASING[params && params.transition] || EASING.easeInOutSine
        });
        this.requestDraw();
    };
    Viewer.prototype.stepTweens = function (t) {
        if (!this.tweens.length) return false;
        var done = [], self = this;
        this.tweens.slice().forEach(function (tw) {
            if (t < tw.start) return;
            var el = tw.target;
            if (!tw.from) {
                tw.from = {};
                if (typeof tw.params.onInit === 'function') self.safeCall(tw.params.onInit, el, [el, tw.props]);
                Object.keys(tw.props).forEach(function (k) { tw.from[k] = num(el[k], 0); });
            }
            var p = tw.time > 0 ? clamp((t - tw.start) / tw.time, 0, 1) : 1;
            var e = tw.ease(p);
            Object.keys(tw.props).forEach(function (k) { el[k] = tw.from[k] + (tw.props[k] - tw.from[k]) * e; });
            if (typeof tw.params.onUpdate === 'function') self.safeCall(tw.params.onUpdate, el, [el]);
            if (p >= 1) done.push(tw);
        });
        if (done.length) {
            this.tweens = this.tweens.filter(function (tw) { return done.indexOf(tw) < 0; });
            done.forEach(function (tw) {
                Object.keys(tw.props).forEach(function (k) { tw.target[k] = tw.props[k]; });
                if (typeof tw.params.onComplete === 'function') self.safeCall(tw.params.onComplete, tw.target, [tw.target]);
            });
        }
        return true;
    };

    Viewer.prototype.safeCall = function (fn, self, args) {
        try { return fn.apply(self, args || []); } catch (e) {
            this.report.functionErrors.push('handler: ' + (e && e.message || e));
            if (window.console) console.error('quilloViewer: handler failed', e);
        }
    };

    // ---- elements --------------------------------------------------------------------------------

    // A control of the skin. Its members are those of its definition, so handlers read and write
    // them as `this.<member>`; the methods below are what handlers call.
    function Element(viewer, def, kind) {
        var self = this;
        Object.keys(def || {}).forEach(function (k) { self[k] = def[k]; });
        this._v = viewer;
        this.viewer = viewer.api;
        this.kind = kind;
        this._state = 'normal';
    }
    Element.prototype.get = function (id) { return this._v.get(id); };
    Element.prototype.call = function (name) {
        var fn = this[name];
        if (typeof fn !== 'function') return undefined;
        return this._v.safeCall(fn, this, Array.prototype.slice.call(arguments, 1));
    };
    Element.prototype.tween = function (params, replace) { this._v.addTween(this, params, replace); };
    Element.prototype.setVisible = function (v) {
        this.visible = !!v;
        // A control hidden while it has the focus (the toolbar's own hide button) hands it on,
        // once the action that hid it has shown what it shows instead.
        var hadFocus = !this.visible && this.dom && this.dom.contains(document.activeElement), viewer = this._v;
        if (this.dom) this.dom.style.display = this.visible ? '' : 'none';
        if (hadFocus) setTimeout(function () { viewer.keepFocus(); }, 0);
        if (this.toolbar) this.toolbar.layoutButtons();
        else if (this.visible && this.dom && this.kind !== 'message') { this.layout(); this.paint(); }
        if (this.kind === 'toolbar' || this.kind === 'gallery' || this.kind === 'map') this._v.layoutDocked();
    };
    Element.prototype.updateStyles = function () { this.applyStyle(); this.layout(); };
    Element.prototype.updateSkins = function () { this.paint(); };
    Element.prototype.updateAlign = function () { this.layout(); };
    Element.prototype.updateSize = function () { this.layout(); if (this.kind === 'gallery' || this.kind === 'map') this._v.layoutDocked(); };
    Element.prototype.center = function () { if (this.mapView) this.mapView.centre(); };
    Element.prototype.offsetWidth = function () { return this.dom ? this.dom.offsetWidth : 0; };
    Element.prototype.update = function () { if (this.kind === 'menu') this._v.renderMenu(this); };
    Element.prototype.getItem = function (id) {
        var items = this.itemElements || [];
        for (var i = 0; i < items.length; i++) if (items[i].id === id) return items[i];
        return null;
    };

    Element.prototype.stateStyle = function () {
        var base = this.toolbar ? String(this.toolbar.buttonstyle || '') + ';' : '';
        var own = typeof this.style === 'string' ? this.style : '';
        var extra = '';
        if (this._state === 'hover') extra = (this.toolbar ? String(this.toolbar.buttonstylehover || '') + ';' : '') + (this.stylehover || '');
        if (this._state === 'active') extra = (this.toolbar ? String(this.toolbar.buttonstyleactive || '') + ';' : '') + (this.styleactive || '');
        return base + own + ';' + extra;
    };
    Element.prototype.applyStyle = function () {
        if (!this.dom) return;
        this.dom.style.cssText = this.stateStyle();
        if (this.visible === false) this.dom.style.display = 'none';
    };

    function sizeOf(v, whole) {
        if (typeof v === 'number') return v;
        if (typeof v === 'string' && v) return cssLength(v, whole);
        return null;
    }

    // Position from "align", "xoff" and "yoff" inside the viewer (toolbar buttons: inside the bar).
    Element.prototype.layout = function () {
        if (!this.dom) return;
        if (this.toolbar) { this.toolbar.layoutButtons(); return; }
        var v = this._v, W = v.container.clientWidth, H = v.container.clientHeight;
        var st = this.dom.style;
        var w = sizeOf(this.width, W), h = sizeOf(this.height, H);
        if (this.kind === 'gallery' || this.kind === 'map') w = W;
        if (w !== null) st.width = w + 'px';
        if (h !== null) st.height = h + 'px';
        if (this.maxwidth) st.maxWidth = this.maxwidth;
        var ow = this.dom.offsetWidth, oh = this.dom.offsetHeight;
        var align = String(this.align || 'center').toLowerCase();
        var x = num(this.xoff, 0), y = num(this.yoff, 0);
        var left, top;
        if (/^left/.test(align)) left = x;
        else if (/^right/.test(align)) left = W - ow - x;
        else left = (W - ow) / 2 + x;
        if (/top$/.test(align)) top = y + (this.dockOffset || 0);
        else if (/bottom$/.test(align)) top = H - oh - y - (this.dockOffset || 0);
        else top = (H - oh) / 2 + y;
        if (align === 'top') { left = (W - ow) / 2 + x; top = y; }
        // A message box stays whole inside the window, its pictures and videos loaded or not:
        // what it holds beyond the window's height scrolls inside it.
        if (this.kind === 'message') {
            left = Math.max(0, Math.min(left, W - ow));
            top = Math.max(0, Math.min(top, H - oh));
        }
        st.left = Math.round(left) + 'px';
        st.top = Math.round(top) + 'px';
        st.position = 'absolute';
        if (this.layoutChildren) this.layoutChildren();
    };

    // The element's skin strings painted into its canvases for the current state.
    Element.prototype.paint = function () {
        if (!this.dom || !this.skinCanvas) return;
        var v = this._v, self = this;
        var w = this.dom.clientWidth || sizeOf(this.width, 0) || 28, h = this.dom.clientHeight || sizeOf(this.height, 0) || 28;
        var text = this.skin;
        if (this._state === 'hover' && this.skinhover) text = this.skinhover;
        if (this._state === 'active' && this.skinactive) text = this.skinactive;
        drawSkin(this.skinCanvas, text, w, h, v.cssRatio(), function (name, ctx) { v.runSkinAction(name, ctx, self); });
    };

    // Pointer states and the click of a button-like element.
    Element.prototype.makeInteractive = function () {
        var self = this, dom = this.dom;
        function set(state) { if (self._state !== state) { self._state = state; self.applyStyle(); self.layout(); self.paint(); } }
        dom.addEventListener('pointerenter', function () { set('hover'); });
        dom.addEventListener('pointerleave', function () { set('normal'); self._v.stopButtonMotion(self); });
        dom.addEventListener('pointerdown', function (ev) {
            ev.stopPropagation();
            set('active');
            // A button's own handler decides about auto-play (the play button toggles it).
            self._v.lastInput = now();
            if (self.type >= 1 && self.type <= 6) { self._v.noteInput(); self._v.startButtonMotion(self); }
        });
        dom.addEventListener('pointerup', function (ev) { ev.stopPropagation(); set('hover'); self._v.stopButtonMotion(self); });
        dom.addEventListener('click', function (ev) {
            ev.stopPropagation();
            if (typeof self.onclick === 'function') self.call('onclick');
        });
        dom.addEventListener('contextmenu', function (ev) { ev.stopPropagation(); });
        onActivateKey(dom, function () {
            self._v.lastInput = now();
            if (self.type >= 1 && self.type <= 6) { self._v.noteInput(); self._v.stepDirection(BUTTON_MOTION[self.type], 0.25); }
            if (typeof self.onclick === 'function') self.call('onclick');
        });
    };

    function ViewerApi(v) { this._v = v; }
    ViewerApi.prototype = {
        get: function (id) { return this._v.get(id); },
        action: function (id) { return this._v.action(id, Array.prototype.slice.call(arguments, 1)); },
        add: function (kind, def) { return this._v.addElement(kind, def); },
        remove: function (id) { this._v.removeElement(id); },
        gallery: function () { return this._v.galleryList(); },
        map: function () { var m = this._v.elements.map; return m && m.kind === 'map' ? m : null; },
        hotspots: function () { return this._v.spots || []; },
        toggleHotspots: function () { this._v.spotsVisible = !this._v.spotsVisible; this._v.requestDraw(); },
        getView: function () { var v = this._v.view; return v ? { pan: v.pan, tilt: v.tilt, hfov: v.hfov } : { pan: 0, tilt: 0, hfov: 90 }; },
        setView: function (pan, tilt, hfov) { this._v.setView(pan, tilt, hfov); },
        panTo: function (pan, tilt, hfov, time, delay, easing, unlock) { this._v.panTo(pan, tilt, hfov, time, delay, easing, unlock); },
        lock: function () { this._v.locked = true; },
        unlock: function () { this._v.locked = false; },
        width: function () { return this._v.container.clientWidth; },
        height: function () { return this._v.container.clientHeight; },
        location: function () {
            var l = (this._v.node && this._v.node.location) || {};
            var out = {};
            Object.keys(l).forEach(function (k) { out[k] = l[k]; });
            if (!isFinite(num(out.heading, NaN))) out.heading = 0;
            return out;
        },
        tr: function (text) { return this._v.translate(text); },
        fisheyeDistortion: function () { return this._v.view ? this._v.view.lp : 0; },
        setFisheyeDistortion: function (lp) { if (this._v.view) { this._v.view.lp = clamp(num(lp, 0), 0, 1); this._v.requestDraw(); } },
        fullEquirectangular: function () { return !!(this._v.view && this._v.view.fullSphere); },
        panoType: function () { return this._v.view && this._v.view.planar ? 1 : 0; },
        isPlaying: function () { return !!this._v.playing; },
        startAutoPlay: function () { this._v.setPlaying(true); },
        stopAutoPlay: function () { this._v.setPlaying(false); },
        toggleFullscreen: function () { this._v.toggleFullscreen(); },
        fullscreenSupported: function () { return !!(document.fullscreenEnabled || document.webkitFullscreenEnabled); },
        isFullscreen: function () { return this._v.isFullscreen(); },
        isVRModeEnabled: function () { return !!this._v.vrMode; },
        enterVRMode: function () { this._v.setVrMode(true); },
        exitVRMode: function () { this._v.setVrMode(false); },
        enableGyroscope: function (on) { return this._v.enableGyroscope(!!on); },
        gyroscopeEnabled: function () { return !!this._v.gyroOn; },
        checkForGyroscope: function () { this._v.checkForGyroscope(); },
        inactivePeriod: function () { return now() - this._v.lastInput; },
        currentRuntime: function () { return now() - this._v.sceneTime; },
        hideCursor: function () { this._v.container.style.cursor = 'none'; },
        showCursor: function () { this._v.container.style.cursor = ''; },
        // Read-only state for pages and tests: whether everything the view needs has arrived.
        status: function () {
            var v = this._v;
            return { ready: !!v.setUpDone && v.busyFiles === 0 && !!v.levelComplete, renderer: v.renderer.kind,
                webglRefused: v.report.webglRefused, level: v.lastLevel ? v.lastLevel.index + 1 : null,
                errors: v.report.errors.slice(), functionErrors: v.report.functionErrors.slice(), playing: !!v.playing,
                vr: !!v.vrMode, gyro: !!v.gyroOn, hotspotsVisible: !!v.spotsVisible,
                moving: !!(v.panAnim || v.drafted || v.switching || v.hasActiveWork()) };
        },
        state: function () { return this._v.view ? this._v.view.state() : null; }
    };

    Viewer.prototype.get = function (id) {
        if (this.elements[id]) return this.elements[id];
        if (this.dataObjects && this.dataObjects[id]) return this.dataObjects[id];
        if (this.audio && this.audio.id === id) return this.audio;
        return null;
    };
    Viewer.prototype.eachElement = function (fn) {
        var self = this;
        Object.keys(this.elements).forEach(function (k) { fn(self.elements[k]); });
        (this.extraElements || []).forEach(fn);
    };

    Viewer.prototype.action = function (id, args) {
        var a = this.actions && this.actions[id];
        if (!a || typeof a.func !== 'function') return undefined;
        return this.safeCall(a.func, this.actionContext, args);
    };
    Viewer.prototype.runSkinAction = function (name, ctx, el) {
        var a = this.actions && this.actions[name];
        if (a && typeof a.func === 'function') this.safeCall(a.func, el || this.actionContext, [ctx]);
    };

    Viewer.prototype.translate = function (text) {
        var table = this.skin && this.skin.translate;
        var langs = (navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || 'en']);
        for (var i = 0; i < langs.length; i++) {
            var code = String(langs[i]).slice(0, 2).toLowerCase();
            if (table && table[code] && typeof table[code][text] === 'string') return table[code][text];
            if (code === 'en') break;
        }
        return text;
    };

    Viewer.prototype.fire = function (name) {
        var ev = this.elements.mainEvents;
        if (!ev || typeof ev[name] !== 'function') return undefined;
        return ev.call.apply(ev, [name].concat(Array.prototype.slice.call(arguments, 1)));
    };

    // ---- building the skin -------------------------------------------------------------------------

    Viewer.prototype.buildSkin = function (root) {
        var self = this, skin = this.skin || {};
        this.actions = {};
        (Array.isArray(skin.actions) ? skin.actions : []).forEach(function (a) { if (a && a.id) self.actions[a.id] = a; });
        this.actionContext = new Element(this, {}, 'actions');
        this.controlElement = new Element(this, this.control || {}, 'control');
        if (skin.events) this.elements.mainEvents = new Element(this, skin.events, 'events');
        var boxes = Array.isArray(skin.buttonBox) ? skin.buttonBox : [];
        boxes.forEach(function (tb) { if (tb) self.buildToolbar(tb); });
        (Array.isArray(skin.button) ? skin.button : []).forEach(function (b) { if (b) self.buildButton(b, null); });
        (Array.isArray(skin.orientation) ? skin.orientation : []).forEach(function (o) { if (o) self.buildOrientation(o, null); });
        if (skin.contextmenu) this.menuDef = skin.contextmenu;
        this.layoutDocked();
    };

    Viewer.prototype.register = function (el) {
        if (el.id && typeof el.id === 'string') this.elements[el.id] = el;
        else (this.extraElements = this.extraElements || []).push(el);
    };

    Viewer.prototype.buildToolbar = function (def) {
        var self = this;
        var tb = new Element(this, def, 'toolbar');
        tb.dom = document.createElement('div');
        tb.dom.className = 'qvEl';
        tb.buttons = [];
        tb.applyStyle();
        this.ui.appendChild(tb.dom);
        this.register(tb);
        (Array.isArray(def.button) ? def.button : []).forEach(function (b) {
            if (!b) return;
            if (b.type === 'compass' || b.type === 'radar') self.buildOrientation(b, tb);
            else self.buildButton(b, tb);
        });
        tb.layoutChildren = function () { tb.layoutButtons(); };
        tb.layoutButtons = function () { self.layoutToolbarButtons(tb); };
        if (def.galleryElement && def.galleryElement.id) this.buildGallery(def.galleryElement, tb);
        if (def.mapElement && def.mapElement.id) this.buildMap(def.mapElement, tb);
        tb.layout();
        return tb;
    };

    // The focus where the visitor can go on: the button that shows the toolbar again when it is
    // there, else the panorama; never the page's body.
    Viewer.prototype.keepFocus = function () {
        var a = document.activeElement;
        if (a && a !== document.body && document.contains(a) && a.getClientRects().length) return;
        var show = this.elements.showTbButton;
        if (show && show.visible !== false && show.dom && show.dom.getClientRects().length) show.dom.focus({ preventScroll: true });
        else this.container.focus({ preventScroll: true });
    };

    // The buttons that switch a state on and off tell it as pressed or not.
    var PRESSED_STATES = {
        playbutton: function (v) { return !!v.playing; },
        fullscreenButton: function (v) { return !!v.isFullscreen(); },
        hotspotsButton: function (v) { return !!v.spotsVisible; },
        vrButton: function (v) { return !!v.vrMode; },
        gyrobutton: function (v) { return !!v.gyroOn; },
        gallerybutton: function (v) { var g = v.elements.thumbnailGallery; return !!g && g.visible !== false; },
        mapbutton: function (v) { var m = v.elements.map; return !!m && m.visible !== false; },
        audiobutton: function (v) {
            var on = false;
            v.eachElement(function (el) { if (typeof el.isPlaying === 'function' && el.isPlaying()) on = true; });
            return on;
        }
    };
    Viewer.prototype.updatePressed = function () {
        var self = this;
        Object.keys(PRESSED_STATES).forEach(function (id) {
            var b = self.elements[id];
            if (!b || !b.dom || b.kind !== 'button') return;
            var value = PRESSED_STATES[id](self) ? 'true' : 'false';
            if (b.dom.getAttribute('aria-pressed') !== value) b.dom.setAttribute('aria-pressed', value);
        });
    };

    Viewer.prototype.buildButton = function (def, toolbar) {
        var b = new Element(this, def, 'button');
        b.dom = document.createElement('div');
        b.dom.className = 'qvEl';
        b.skinCanvas = document.createElement('canvas');
        b.dom.appendChild(b.skinCanvas);
        b.dom.setAttribute('role', 'button');
        b.dom.setAttribute('tabindex', '0');
        var label = BUTTON_LABELS[def.id] || BUTTON_LABELS['type' + def.type];
        if (label) { b.dom.setAttribute('aria-label', label); b.dom.title = label; }
        b.dom.style.cursor = 'pointer';
        if (toolbar) {
            b.toolbar = toolbar;
            b.width = num(toolbar.buttonwidth, 28);
            b.height = num(toolbar.buttonheight, 28);
            toolbar.dom.appendChild(b.dom);
            toolbar.buttons.push(b);
        } else {
            this.ui.appendChild(b.dom);
        }
        b.applyStyle();
        b.makeInteractive();
        this.register(b);
        if (!toolbar) b.layout();
        return b;
    };

    // The names a screen reader reads, in the language of the tour's own texts.
    var BUTTON_LABELS = {
        infobutton: 'Information', playbutton: 'Automatisch drehen', fullscreenButton: 'Vollbild',
        hideTbButton: 'Steuerleiste ausblenden', showTbButton: 'Steuerleiste einblenden', audiobutton: 'Ton ein/aus',
        hotspotsButton: 'Hotspots ein-/ausblenden', vrButton: 'VR-Modus', gallerybutton: 'Galerie', mapbutton: 'Karte',
        gyrobutton: 'Gyroskop-Steuerung', navLeftButton: 'Vorheriges Panorama', navRightButton: 'Nächstes Panorama',
        galleryBtnPrev: 'Vorheriges Panorama', galleryBtnNext: 'Nächstes Panorama', closeButton: 'Schließen',
        leftStereoButton: 'VR-Modus beenden', rightStereoButton: 'VR-Modus beenden', compassbutton: 'Nach Norden drehen',
        type1: 'Nach links drehen', type2: 'Nach rechts drehen', type3: 'Nach oben schwenken', type4: 'Nach unten schwenken',
        type5: 'Vergrößern', type6: 'Verkleinern'
    };

    // Tab stops follow the order the buttons show in: by their group (left, centre, right), then
    // by index. Nothing moves while one of them has the focus (moving it would drop the focus).
    Viewer.prototype.orderToolbarTabStops = function (tb) {
        var rank = { left: 0, center: 1, right: 2 };
        var order = tb.buttons.slice().sort(function (a, b) {
            var ga = rank[String(a.align || 'center')], gb = rank[String(b.align || 'center')];
            ga = ga === undefined ? 1 : ga; gb = gb === undefined ? 1 : gb;
            return ga - gb || num(a.index, 0) - num(b.index, 0);
        });
        var kids = Array.prototype.filter.call(tb.dom.children, function (e) { return order.some(function (b) { return b.dom === e; }); });
        if (order.every(function (b, i) { return kids[i] === b.dom; })) return;
        if (tb.dom.contains(document.activeElement)) return;
        order.forEach(function (b) { tb.dom.appendChild(b.dom); });
    };

    // Buttons by alignment and index; when the bar is too narrow the buttons of lowest priority go.
    Viewer.prototype.layoutToolbarButtons = function (tb) {
        var W = tb.dom.clientWidth, H = tb.dom.clientHeight;
        var bw = num(tb.buttonwidth, 28), bh = num(tb.buttonheight, 28), sp = num(tb.spacing, 8);
        var shown = tb.buttons.filter(function (b) { return b.visible !== false; });
        shown.sort(function (a, b) { return num(a.index, 0) - num(b.index, 0); });
        var fits = function (list) { return list.length * bw + (list.length + 1) * sp <= W + 0.5; };
        var dropped = [];
        while (shown.length && !fits(shown)) {
            var worst = shown.reduce(function (m, b) {
                return !m || num(b.priority, 0) < num(m.priority, 0) || (num(b.priority, 0) === num(m.priority, 0) && num(b.index, 0) > num(m.index, 0)) ? b : m;
            }, null);
            shown.splice(shown.indexOf(worst), 1);
            dropped.push(worst);
        }
        var y = Math.round((H - bh) / 2);
        var groups = { left: [], center: [], right: [] };
        shown.forEach(function (b) { var a = String(b.align || 'center'); (groups[a] || groups.center).push(b); });
        var place = function (b, x) {
            var st = b.dom.style;
            st.display = '';
            st.position = 'absolute';
            st.left = Math.round(x) + 'px';
            st.top = (y + num(b.yoff, 0)) + 'px';
            st.width = bw + 'px';
            st.height = bh + 'px';
        };
        this.orderToolbarTabStops(tb);
        var x = sp;
        groups.left.forEach(function (b) { place(b, x); x += bw + sp; });
        var leftEnd = x;
        x = W - sp - bw;
        var right = groups.right.slice().reverse();
        right.forEach(function (b) { place(b, x); x -= bw + sp; });
        var rightStart = x + bw + sp;
        var cw = groups.center.length * bw + Math.max(0, groups.center.length - 1) * sp;
        var cx = clamp((W - cw) / 2, leftEnd, Math.max(leftEnd, rightStart - sp - cw));
        groups.center.forEach(function (b) { place(b, cx); cx += bw + sp; });
        dropped.forEach(function (b) { b.dom.style.display = 'none'; });
        tb.buttons.forEach(function (b) { if (b.visible === false) b.dom.style.display = 'none'; });
        tb.buttons.forEach(function (b) { b.paint(); });
    };

    // Gallery and map dock at the top or bottom edge, one beside the other when they share it, and
    // above the toolbar when they are at the bottom.
    Viewer.prototype.layoutDocked = function () {
        var tb = this.elements.toolbar;
        var offsets = { top: 0, bottom: 0 };
        if (tb && tb.dom && tb.visible !== false && /bottom/.test(String(tb.align || ''))) offsets.bottom = tb.dom.offsetHeight + Math.max(0, num(tb.yoff, 0));
        ['thumbnailGallery', 'map'].forEach(function (id) {
            var el = this.elements[id];
            if (!el || !el.dom) return;
            var edge = /bottom/.test(String(el.align || '')) ? 'bottom' : 'top';
            el.dockOffset = offsets[edge];
            el.layout();
            if (el.visible !== false) offsets[edge] += el.dom.offsetHeight;
        }, this);
        // The floor plan stands above whatever is docked at the bottom.
        this.planBottom = offsets.bottom;
        if (this.planSize) this.planSize();
    };

    // ---- compass and radar ---------------------------------------------------------------------------

    Viewer.prototype.buildOrientation = function (def, toolbar) {
        var el = new Element(this, def, 'compass');
        el.dom = document.createElement('div');
        el.dom.className = 'qvEl';
        el.layers = {};
        ['skindial', 'radar', 'skinneedle', 'skinframe'].forEach(function (k) {
            var c = document.createElement('canvas');
            el.layers[k] = c;
            el.dom.appendChild(c);
        });
        if (toolbar) {
            el.toolbar = toolbar;
            el.width = num(toolbar.buttonwidth, 28);
            el.height = num(toolbar.buttonheight, 28);
            toolbar.dom.appendChild(el.dom);
            toolbar.buttons.push(el);
        } else {
            this.ui.appendChild(el.dom);
        }
        var self = this;
        el.paint = function () { self.paintOrientation(el, true); };
        el.applyStyle();
        el.makeInteractive();
        this.register(el);
        if (!toolbar) el.layout();
        return el;
    };

    // Dial and frame are painted once; needle (or dial) and radar sector turn with the view.
    Viewer.prototype.paintOrientation = function (el, all) {
        if (!el.dom) return;
        var w = el.dom.clientWidth || num(el.width, 60), h = el.dom.clientHeight || num(el.height, 60);
        var ratio = this.cssRatio(), self = this;
        var run = function (name, ctx) { self.runSkinAction(name, ctx, el); };
        if (all || el._size !== w + 'x' + h) {
            el._size = w + 'x' + h;
            drawSkin(el.layers.skindial, el.skindial, w, h, ratio, run);
            drawSkin(el.layers.skinframe, el.skinframe, w, h, ratio, run);
            drawSkin(el.layers.skinneedle, el.skinneedle, w, h, ratio, run);
        }
        var view = this.view;
        if (!view) return;
        var north = 180 - num(this.api.location().heading, 0);
        var angle = north - view.pan;
        var turning = el.rotatedial ? el.layers.skindial : el.layers.skinneedle;
        turning.style.transformOrigin = (w / 2 - parseFloat(turning.style.left || 0)) + 'px ' + (h / 2 - parseFloat(turning.style.top || 0)) + 'px';
        turning.style.transform = 'rotate(' + angle + 'deg)';
        if (el.type === 'radar') {
            var c = el.layers.radar;
            c.style.left = '0px'; c.style.top = '0px'; c.style.width = w + 'px'; c.style.height = h + 'px';
            var pw = Math.max(1, Math.round(w * ratio)), ph = Math.max(1, Math.round(h * ratio));
            if (c.width !== pw || c.height !== ph) { c.width = pw; c.height = ph; }
            var g = c.getContext('2d');
            g.setTransform(1, 0, 0, 1, 0, 0);
            g.clearRect(0, 0, pw, ph);
            g.save();
            if (typeof el.radarcontext === 'function') this.safeCall(el.radarcontext, el, [g]);
            else { g.fillStyle = 'rgba(255,255,255,0.5)'; g.strokeStyle = '#aaa'; }
            var r = Math.min(pw, ph) / 2 * num(el.radius, 0.99);
            var a0 = (-view.pan + north - 90 - view.hfov / 2) * DEG, a1 = a0 + view.hfov * DEG;
            var rot = (view.pan - north) * DEG;
            g.beginPath();
            g.moveTo(pw / 2, ph / 2);
            g.arc(pw / 2, ph / 2, r, a0 + rot, a1 + rot);
            g.closePath();
            g.fill();
            g.stroke();
            g.restore();
        }
    };

    Viewer.prototype.updateOrientation = function () {
        var self = this;
        this.eachElement(function (el) { if (el.kind === 'compass' && el.visible !== false) self.paintOrientation(el, false); });
        var map = this.elements.map;
        if (map && map.mapView) map.mapView.updateRadar();
    };

    // ---- gallery ---------------------------------------------------------------------------------------

    // The tour's panoramas as the skin's handlers use them: an array with set, next and previous.
    Viewer.prototype.galleryList = function () {
        if (!this.galleryData || !this.galleryData.length) return null;
        var self = this, list = this.galleryData.slice();
        var current = this.currentEntry();
        list.set = function (entry) { if (entry) self.openEntry(entry); };
        list.next = function () { var i = list.indexOf(self.currentEntry()); return list[(i + 1) % list.length]; };
        list.previous = function () { var i = list.indexOf(self.currentEntry()); return list[(i - 1 + list.length) % list.length]; };
        list.current = function () { return current; };
        return list;
    };
    Viewer.prototype.currentEntry = function () {
        var url = this.paramUrl.split('#')[0];
        var list = this.galleryData || [];
        for (var i = 0; i < list.length; i++) if (list[i].url.split('#')[0] === url) return list[i];
        return list[0] || null;
    };

    Viewer.prototype.buildGallery = function (def, toolbar) {
        var el = new Element(this, def, 'gallery');
        el.dom = document.createElement('div');
        el.dom.className = 'qvEl';
        el.strip = document.createElement('div');
        el.strip.className = 'qvGallery';
        el.strip.style.cssText = 'position:absolute;left:0;top:0;right:0;bottom:0;';
        el.dom.appendChild(el.strip);
        el.visible = def.visible !== false;
        var self = this;
        el.applyStyle = function () {
            el.dom.style.cssText = (typeof el.style === 'string' ? el.style : '') + ';overflow:hidden;';
            if (el.visible === false) el.dom.style.display = 'none';
        };
        el.applyStyle();
        el.dom.addEventListener('pointerdown', function (ev) { ev.stopPropagation(); });
        el.dom.addEventListener('wheel', function (ev) { ev.stopPropagation(); }, { passive: true });
        this.ui.appendChild(el.dom);
        this.register(el);
        el.fill = function () {
            el.strip.textContent = '';
            var list = self.galleryList() || [], current = self.currentEntry();
            var tw = num(el.thumbnailWidth, 96), th = num(el.thumbnailHeight, 96), pad = num(el.thumbnailPadding, 8);
            list.forEach(function (entry) {
                var t = document.createElement('div');
                t.className = 'qvThumb';
                var base = (typeof el.thumbstyle === 'string' ? el.thumbstyle : '') + (entry === current && el.selectionstyle ? ';' + el.selectionstyle : '');
                var setStyle = function (hover) {
                    t.style.cssText = base + (hover && el.thumbstylehover ? ';' + el.thumbstylehover : '');
                    t.style.width = tw + 'px'; t.style.height = th + 'px'; t.style.margin = '0 0 0 ' + pad + 'px';
                    if (entry.thumbUrl) t.style.backgroundImage = 'url("' + entry.thumbUrl.replace(/["\\\n]/g, encodeURIComponent) + '")';
                    if (entry === current) t.style.outline = '2px solid rgba(255,255,255,0.8)';
                };
                setStyle(false);
                t.addEventListener('pointerenter', function () { setStyle(true); });
                t.addEventListener('pointerleave', function () { setStyle(false); });
                t.addEventListener('click', function () { list.set(entry); });
                if (entry.text) {
                    var cap = document.createElement('div');
                    cap.style.cssText = typeof el.contentstyle === 'string' ? el.contentstyle : '';
                    cap.textContent = String(entry.text);
                    t.appendChild(cap);
                }
                t.title = entry.text ? String(entry.text) : '';
                el.strip.appendChild(t);
            });
        };
        el.fill();
        el.layout();
        return el;
    };

    // ---- map -------------------------------------------------------------------------------------------

    // The map panel shows a marker for every panorama of the tour with a position. Where the map
    // service cannot be reached it still shows the markers in their relative places.
    Viewer.prototype.buildMap = function (def, toolbar) {
        var el = new Element(this, def, 'map');
        var self = this;
        el.dom = document.createElement('div');
        el.dom.className = 'qvEl';
        el.panel = document.createElement('div');
        el.panel.className = 'qvMapPanel';
        el.dom.appendChild(el.panel);
        el.applyStyle = function () {
            el.dom.style.cssText = (typeof el.style === 'string' ? el.style : '') + ';overflow:hidden;';
            el.panel.style.cssText = (typeof el.contentstyle === 'string' ? el.contentstyle : 'position:absolute;left:4px;right:4px;top:4px;bottom:4px;') + ';background:#cfd8dc;overflow:hidden;';
            if (el.visible === false) el.dom.style.display = 'none';
        };
        el.applyStyle();
        el.dom.addEventListener('pointerdown', function (ev) { ev.stopPropagation(); });
        el.dom.addEventListener('wheel', function (ev) { ev.stopPropagation(); }, { passive: true });
        this.ui.appendChild(el.dom);
        this.register(el);
        el.mapView = {
            points: function () {
                var pts = [], cur = self.currentEntry();
                (self.galleryData || []).forEach(function (e) {
                    var l = e.location || {};
                    if (isFinite(num(l.lat, NaN)) && isFinite(num(l.lon, NaN))) pts.push({ lat: num(l.lat, 0), lon: num(l.lon, 0), entry: e, current: e === cur });
                });
                if (!pts.length && self.node && self.node.location && isFinite(num(self.node.location.lat, NaN)))
                    pts.push({ lat: num(self.node.location.lat, 0), lon: num(self.node.location.lon, 0), entry: null, current: true });
                return pts;
            },
            centre: function () { el.mapView.draw(); },
            // Markers in Web-Mercator pixels around the panorama shown, at the zoom the settings
            // give or less, so that every marker fits. The "osm" type lays the open street map's
            // raster tiles beneath (pictures only); the other types show the markers on a plain
            // panel, as their service's script is not loaded into the page.
            draw: function () {
                var panel = el.panel, pts = el.mapView.points();
                panel.textContent = '';
                el.mapView.here = null;
                var W = panel.clientWidth, H = panel.clientHeight;
                if (!W || !H || !pts.length) return;
                var merc = function (lat, lon, z) {
                    var n = 256 * Math.pow(2, z), sn = Math.sin(clamp(lat, -85, 85) * DEG);
                    return [(lon + 180) / 360 * n, (0.5 - Math.log((1 + sn) / (1 - sn)) / (4 * Math.PI)) * n];
                };
                var z = clamp(Math.round(num(el.zoom, 15)), 1, 19);
                for (; z > 1; z--) {
                    var ps = pts.map(function (p) { return merc(p.lat, p.lon, z); });
                    var xs = ps.map(function (q) { return q[0]; }), ys = ps.map(function (q) { return q[1]; });
                    if (Math.max.apply(null, xs) - Math.min.apply(null, xs) <= W - 60 && Math.max.apply(null, ys) - Math.min.apply(null, ys) <= H - 80) break;
                }
                var cur = pts.filter(function (p) { return p.current; })[0] || pts[0];
                var c = merc(cur.lat, cur.lon, z);
                if (el.gmapstype === 'osm') {
                    var n = Math.pow(2, z);
                    for (var ty = Math.floor((c[1] - H / 2) / 256); ty <= Math.floor((c[1] + H / 2) / 256); ty++) {
                        if (ty < 0 || ty >= n) continue;
                        for (var tx = Math.floor((c[0] - W / 2) / 256); tx <= Math.floor((c[0] + W / 2) / 256); tx++) {
                            var t = document.createElement('img');
                            t.alt = '';
                            t.style.cssText = 'position:absolute;width:256px;height:256px;pointer-events:none;';
                            t.style.left = Math.round(W / 2 + tx * 256 - c[0]) + 'px';
                            t.style.top = Math.round(H / 2 + ty * 256 - c[1]) + 'px';
                            t.src = 'https://tile.openstreetmap.org/' + z + '/' + (((tx % n) + n) % n) + '/' + ty + '.png';
                            panel.appendChild(t);
                        }
                    }
                    var credit = document.createElement('div');
                    credit.style.cssText = 'position:absolute;right:2px;bottom:2px;font:10px Arial,sans-serif;background:rgba(255,255,255,0.7);padding:0 3px;';
                    credit.textContent = '\u00a9 OpenStreetMap contributors';
                    panel.appendChild(credit);
                }
                pts.forEach(function (p) {
                    var q = merc(p.lat, p.lon, z);
                    var m = document.createElement('img');
                    m.className = 'qvMarker';
                    m.alt = '';
                    m.src = fileUrl(p.current ? 'qzp_marker_lima.png' : 'qzp_marker_redorange.png', self.paramUrl);
                    m.onerror = function () {
                        // Without the marker pictures a drawn pin marks the place.
                        m.removeAttribute('src');
                        m.style.cssText += ';width:16px;height:16px;border-radius:50%;border:2px solid #fff;transform:translate(-8px,-8px);' +
                            'background:' + (p.current ? '#9c3' : '#f52') + ';';
                    };
                    m.style.left = (W / 2 + q[0] - c[0]) + 'px';
                    m.style.top = (H / 2 + q[1] - c[1]) + 'px';
                    if (p.entry && !p.current) m.addEventListener('click', function () {
                        if (typeof el.onmarkerclick === 'function') el.call('onmarkerclick');
                        self.openEntry(p.entry);
                    });
                    panel.appendChild(m);
                    if (p.current) el.mapView.here = m;
                });
                el.mapView.updateRadar();
            },
            updateRadar: function () {
                var here = el.mapView.here;
                if (!here || !el.radar || !self.view || el.visible === false) return;
                var c = el.mapView.radarCanvas;
                if (!c) { c = el.mapView.radarCanvas = document.createElement('canvas'); c.style.cssText = 'position:absolute;pointer-events:none;'; }
                if (c.parentNode !== el.panel) el.panel.insertBefore(c, el.panel.firstChild);
                var size = 128;
                c.width = size; c.height = size;
                c.style.left = (parseFloat(here.style.left) - size / 2) + 'px';
                c.style.top = (parseFloat(here.style.top) - size / 2) + 'px';
                var g = c.getContext('2d');
                g.clearRect(0, 0, size, size);
                if (typeof el.radar.radarcontext === 'function') self.safeCall(el.radar.radarcontext, el.radar, [g]);
                var north = 180 - num(self.api.location().heading, 0);
                var a = (self.view.pan - north - 90 - self.view.hfov / 2) * DEG;
                g.beginPath(); g.moveTo(size / 2, size / 2); g.arc(size / 2, size / 2, size / 2 * 0.99, a, a + self.view.hfov * DEG); g.closePath();
                g.fill(); g.stroke();
            }
        };
        var baseLayout = el.layout;
        el.layout = function () { baseLayout.call(el); el.mapView.draw(); };
        el.layout();
        return el;
    };

    // ---- context menu --------------------------------------------------------------------------------

    Viewer.prototype.openMenu = function (x, y) {
        var def = this.menuDef;
        if (!def) return false;
        this.closeMenu();
        var menu = new Element(this, def, 'menu');
        var self = this;
        menu.dom = document.createElement('div');
        menu.dom.className = 'qvMenu';
        menu.dom.style.cssText = typeof def.style === 'string' ? def.style : '';
        menu.itemElements = (Array.isArray(def.items) ? def.items : []).map(function (it) {
            var item = new Element(self, it, 'menuitem');
            if (typeof item.oninit === 'function') item.call('oninit');
            return item;
        });
        menu.at = [x, y];
        this.menu = menu;
        if (typeof menu.onshow === 'function') menu.call('onshow'); else this.renderMenu(menu);
        if (!menu.dom.parentNode) this.renderMenu(menu);
        return true;
    };
    Viewer.prototype.renderMenu = function (menu) {
        var self = this;
        menu.dom.textContent = '';
        var lastSep = true;
        menu.itemElements.forEach(function (item) {
            if (item.visible === false) return;
            if (item.caption === '-') {
                if (!lastSep) menu.dom.appendChild(document.createElement('hr'));
                lastSep = true;
                return;
            }
            var row = document.createElement('div');
            row.textContent = decodeEntities(item.caption === undefined ? '' : item.caption);
            row.addEventListener('click', function (ev) {
                ev.stopPropagation();
                self.closeMenu();
                if (typeof item.onclick === 'function') item.call('onclick');
            });
            menu.dom.appendChild(row);
            lastSep = false;
        });
        if (lastSep && menu.dom.lastChild && menu.dom.lastChild.tagName === 'HR') menu.dom.removeChild(menu.dom.lastChild);
        menu.dom.addEventListener('pointerdown', function (ev) { ev.stopPropagation(); });
        if (!menu.dom.parentNode) this.ui.appendChild(menu.dom);
        var W = this.container.clientWidth, H = this.container.clientHeight;
        menu.dom.style.position = 'absolute';
        menu.dom.style.left = Math.max(0, Math.min(menu.at[0], W - menu.dom.offsetWidth)) + 'px';
        menu.dom.style.top = Math.max(0, Math.min(menu.at[1], H - menu.dom.offsetHeight)) + 'px';
    };
    Viewer.prototype.closeMenu = function () {
        if (this.menu && this.menu.dom.parentNode) this.menu.dom.parentNode.removeChild(this.menu.dom);
        this.menu = null;
    };

    // ---- texts: title and messages ------------------------------------------------------------------

    // The name a visitor knows the scene shown by: its own short description (the folder or
    // project it was made from), else its entry in the tour's list, else its page's name.
    Viewer.prototype.sceneTitle = function () {
        var view = this.node && this.node.view, name = this.sceneName;
        if (view && typeof view.shortdescription === 'string' && view.shortdescription.trim()) return view.shortdescription.trim();
        var entry = (this.galleryData || []).filter(function (e) { return sceneNameOf(e.url) === name; })[0];
        return entry && entry.text ? String(entry.text) : name;
    };

    Viewer.prototype.setUpTitle = function (node) {
        (this.titleEls || []).forEach(function (e) { e.remove(); });
        this.titleEls = [];
        var self = this;
        (Array.isArray(node.textbox) ? node.textbox : []).forEach(function (t) {
            if (!t || t.text === undefined) return;
            var el = new Element(self, t, 'title');
            el.dom = document.createElement('div');
            el.dom.className = 'qvText';
            el.applyStyle = function () { el.dom.style.cssText = typeof el.style === 'string' ? el.style : ''; el.dom.style.position = 'absolute'; };
            el.applyStyle();
            // Shown as the text it is, whatever it holds.
            el.dom.textContent = String(t.text);
            el.width = null;
            el.xoff = num(t.xoff, 0);
            el.yoff = num(t.yoff, 4);
            self.ui.appendChild(el.dom);
            el.layout();
            self.titleEls.push(el.dom);
            (self.extraElements = self.extraElements || []).push(el);
        });
    };

    // Message boxes (info text, hotspot texts): a safe subset of their HTML.
    Viewer.prototype.addElement = function (kind, def) {
        if (!def) return null;
        if (def.id && this.elements[def.id]) this.removeElement(def.id);
        var el = new Element(this, def, 'message');
        var self = this;
        el.dom = document.createElement('div');
        el.dom.className = 'qvMsg';
        el.applyStyle = function () {
            el.dom.style.cssText = typeof el.style === 'string' ? el.style : '';
            el.dom.style.position = 'absolute';
            el.dom.style.boxSizing = 'border-box';
            el.dom.style.pointerEvents = 'auto';
        };
        el.applyStyle();
        el.dom.appendChild(safeFragment(def.text === undefined ? '' : def.text, this.nodeBase || this.paramUrl));
        if (def.media && typeof def.media === 'object') el.dom.appendChild(mediaOf(def.media, this.nodeBase || this.paramUrl));
        // A picture or video grows the box once loaded: placed again then.
        Array.prototype.forEach.call(el.dom.querySelectorAll('img, video'), function (m) {
            m.addEventListener(m.tagName === 'VIDEO' ? 'loadedmetadata' : 'load', function () { el.layout(); });
        });
        el.dom.addEventListener('pointerdown', function (ev) { ev.stopPropagation(); });
        el.dom.addEventListener('wheel', function (ev) { ev.stopPropagation(); }, { passive: true });
        el.dom.addEventListener('click', function (ev) {
            if (ev.target && ev.target.closest && ev.target.closest('a')) return;
            ev.stopPropagation();
            if (typeof el.onclick === 'function') el.call('onclick');
        });
        this.ui.appendChild(el.dom);
        this.register(el);
        el.layout();
        if (typeof el.oninit === 'function') el.call('oninit');
        void self;
        return el;
    };
    Viewer.prototype.removeElement = function (id) {
        var el = this.elements[id];
        if (!el) return;
        if (el.dom && el.dom.parentNode) el.dom.parentNode.removeChild(el.dom);
        delete this.elements[id];
    };

    // ---- hotspots -------------------------------------------------------------------------------------

    Viewer.prototype.setUpHotspots = function (node, base) {
        var self = this;
        this.spotLayer.textContent = '';
        this.spots = [];
        this.spotsVisible = !(node.hotspots && node.hotspots.visible === false);
        (Array.isArray(node.hotspot) ? node.hotspot : []).forEach(function (h, n) {
            if (!h || typeof h.position !== 'string') return;
            var parts = h.position.split(',');
            var a = parseFloat(parts[0]), b = parseFloat(parts[1]);
            if (!isFinite(a) || !isFinite(b)) return;
            var spot = new Element(self, h, 'hotspot');
            var opacity = String(h.opacity || '1;1').split(';');
            var scale = String(h.bitmapscale || '1.0;1.0').split(';');
            spot.unit = h.unit === 'norm' ? 'norm' : 'deg';
            spot.a = a; spot.b = b;
            spot.alpha = [num(opacity[0], 1), num(opacity[1], num(opacity[0], 1))];
            spot.scaleBy = [num(scale[0], 1), num(scale[1], num(scale[0], 1))];
            spot.anchorAt = typeof h.anchor === 'string' ? h.anchor.split(',').map(Number) : null;
            spot.dom = document.createElement('div');
            spot.dom.className = 'qvSpot';
            spot.dom.setAttribute('role', h.hsinfo || !h.href ? 'button' : 'link');
            spot.dom.setAttribute('tabindex', '0');
            var spotName = h.textbox && h.textbox.text !== undefined && String(h.textbox.text).trim() ? String(h.textbox.text) :
                (h.hsinfo || !h.href ? 'Information ' : 'Verknüpfung ') + (n + 1);
            spot.dom.setAttribute('aria-label', spotName);
            spot.hover = false;
            if (h.bitmap) {
                var url = fileUrl(h.bitmap, base);
                var entry = { src: String(h.bitmap), ok: null };
                self.report.hotspots.push(entry);
                self.pending++;
                loadImage(url).then(function (img) {
                    self.pending--;
                    entry.ok = !!img;
                    if (!img) { self.error('hotspot image missing: ' + url); return; }
                    spot.img = img;
                    spot.setUpPicture();
                    self.requestDraw();
                    self.maybeFinish();
                });
            }
            spot.setUpPicture = function () {
                var img = spot.img, an = h.animation;
                spot.dom.textContent = '';
                if (an && num(an.frames, 0) > 1 && num(an.width, 0) > 0) {
                    var fw = num(an.width, 1), fh = num(an.height, 1);
                    var pic = document.createElement('div');
                    pic.style.cssText = 'width:' + fw + 'px;height:' + fh + 'px;background-repeat:no-repeat;';
                    pic.style.backgroundImage = 'url("' + img.src.replace(/["\\\n]/g, encodeURIComponent) + '")';
                    spot.sprite = { el: pic, fw: fw, fh: fh, frames: num(an.frames, 1), perRow: Math.max(1, Math.floor(img.naturalWidth / fw)),
                        duration: Math.max(0.05, num(an.duration, 1)), delay: num(an.delay, 0), iterations: num(an.iterations, 0),
                        mouseover: !!an.mouseover, offset: num(an.frameOffset, 0), start: now() };
                    spot.w = fw; spot.h = fh;
                    spot.dom.appendChild(pic);
                } else {
                    var im = document.createElement('img');
                    im.src = img.src;
                    im.alt = '';
                    im.draggable = false;
                    im.style.cssText = 'display:block;width:100%;height:100%;';
                    spot.w = img.naturalWidth; spot.h = img.naturalHeight;
                    spot.dom.appendChild(im);
                }
                if (spot.labelEl) spot.dom.appendChild(spot.labelEl);
            };
            if (h.textbox && h.textbox.text !== undefined) {
                var label = document.createElement('div');
                label.className = 'qvSpotLabel';
                label.style.cssText = typeof h.textbox.style === 'string' ? h.textbox.style : '';
                label.style.position = 'absolute';
                label.textContent = String(h.textbox.text);
                spot.label = label;
                self.spotLayer.appendChild(label);
            }
            spot.dom.style.opacity = spot.alpha[0];
            spot.dom.addEventListener('pointerenter', function () { spot.hover = true; self.requestDraw(); });
            spot.dom.addEventListener('pointerleave', function () { spot.hover = false; self.requestDraw(); });
            // A finger on a hotspot may be the first of a pinch or the start of a drag: the view
            // sees it too. A mouse press stays the hotspot's own.
            spot.dom.addEventListener('pointerdown', function (ev) { if (ev.pointerType !== 'touch') ev.stopPropagation(); self.noteInput(); });
            spot.dom.addEventListener('click', function (ev) {
                ev.stopPropagation();
                self.openHotspot(spot);
            });
            onActivateKey(spot.dom, function () { self.openHotspot(spot); });
            if (!h.bitmap) {
                spot.w = 24; spot.h = 24;
                spot.dom.style.cssText += ';width:20px;height:20px;border-radius:50%;border:2px solid #ff0;background:rgba(255,160,64,0.8);';
            }
            self.spotLayer.appendChild(spot.dom);
            spot.number = n;
            self.spots.push(spot);
        });
        // Tab stops from left to right across the panorama, then from the top down.
        this.spots.slice().sort(function (p, q) { return p.a - q.a || p.b - q.b; })
            .forEach(function (spot) { self.spotLayer.appendChild(spot.dom); });
    };

    // For the skin's own actions (a close button's address): through the same guard as links.
    Viewer.prototype.openLink = function (href, target) {
        return openLink(href, target || '_blank', this.nodeBase || this.paramUrl);
    };

    Viewer.prototype.openHotspot = function (spot) {
        this.noteInput();
        if (typeof spot.onclick === 'function') { spot.call('onclick'); return; }
        if (!spot.href) return;
        var self = this, href = spot.href, target = spot.target, base = this.nodeBase || this.paramUrl;
        var scene = sceneOfLink(href);
        if (scene) {
            // A page of the tour's own folder whose panorama lies beside this one opens here; a
            // page that has none opens as before.
            this.goToScene(scene.name, scene.view, { spot: spot }, function () { openLink(href, target, base); });
            return;
        }
        openLink(href, target, base);
    };

    // ---- scenes of one tour ----------------------------------------------------------------------------

    // A link to a page beside this one ("kueche.html"), with the view on arrival as its fragment
    // ("kueche.html#pan=90&tilt=-5&fov=80"): the scene's name and view, or null for other links.
    function sceneOfLink(href) {
        var m = /^([^\/\\:?#]+)\.html?(#.*)?$/i.exec(String(href || '').trim());
        if (!m) return null;
        var name, view = {};
        try { name = decodeURIComponent(m[1]); } catch (e) { name = m[1]; }
        (m[2] || '').replace(/^#/, '').split('&').forEach(function (part) {
            var eq = part.indexOf('=');
            if (eq < 0) return;
            var k = part.slice(0, eq).toLowerCase(), v = parseFloat(part.slice(eq + 1));
            if (k === 'hfov') k = 'fov';
            if (isFinite(v) && (k === 'pan' || k === 'tilt' || k === 'fov')) view[k] = v;
        });
        return { name: name, view: view };
    }

    // A scene's name as the export writes it: a file name of the tour's own folder without its
    // extension. Nothing that names a folder, a scheme or a hidden file passes.
    function isSceneName(name) {
        return typeof name === 'string' && name.length > 0 && name.length <= 255 && name.charAt(0) !== '.' &&
            !/[\/\\:\u0000-\u001f\u007f]/.test(name);
    }

    Viewer.prototype.isTourScene = function (name) {
        return isSceneName(name) && this.knownScenes[name] === true;
    };

    // The tour's list (the gallery file every export writes into the tour's folder) names its
    // scenes; an entry counts only when it is a parameter file beside this page's own.
    Viewer.prototype.learnScenes = function () {
        var self = this;
        (this.galleryData || []).forEach(function (e) {
            var name = sceneNameOf(e.url);
            if (isSceneName(name) && self.sceneUrl(name) === e.url.split('#')[0]) self.knownScenes[name] = true;
        });
    };

    // The name of the scene a parameter file holds: its file name without the extension.
    function sceneNameOf(url) {
        var file = String(url).split('#')[0].split('?')[0].split('/').pop();
        try { file = decodeURIComponent(file); } catch (e) { /* as it is */ }
        return file.replace(/\.(js|json)$/i, '');
    }

    Viewer.prototype.sceneUrl = function (name) {
        return fileUrl(name + (this.variant === 'json' ? '.json' : '.js'), this.homeUrl);
    };

    // The cover the scenes change behind: it hides the panorama from the moment the old scene
    // has faded out until every tile of the new scene's first view has arrived.
    Viewer.prototype.fadeCover = function (opacity, ms) {
        var c = this.cover;
        if (!c) {
            c = this.cover = document.createElement('div');
            c.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none;opacity:0;';
            this.container.insertBefore(c, this.ui);
            // Styled once before it changes, or the browser would start the new cover at its end
            // value and the first fade would never show.
            void getComputedStyle(c).opacity;
        }
        c.style.background = this.background || '#000';
        c.style.transition = ms > 0 ? 'opacity ' + ms + 'ms linear' : 'none';
        c.style.opacity = String(opacity);
        // A page slow to draw lags behind the transition: at its end the cover is where it
        // should be, whatever the frames have shown.
        return new Promise(function (r) {
            setTimeout(function () { c.style.transition = 'none'; c.style.opacity = String(opacity); r(); }, ms > 0 ? ms + 30 : 0);
        });
    };

    // The scenes this one's links lead to, made ready while it is shown: each one's parameter file
    // and every tile of its smallest level, fetched once into the browser's cache, so that a first
    // visit does not wait on them. Runs once the shown scene has its own tiles, which go first.
    Viewer.prototype.preloadLinkedScenes = function () {
        var self = this;
        this.preloaded = this.preloaded || {};
        this.spots.forEach(function (spot) {
            var link = sceneOfLink(spot.href);
            if (!link || !self.isTourScene(link.name) || link.name === self.sceneName || self.preloaded[link.name]) return;
            var url = self.sceneUrl(link.name);
            self.preloaded[link.name] = self.loadViewerFile(url).then(function (root) {
                var node = root && (root.node || root);
                if (!node || !node.image) return;
                var tiles = new TileSet(node.image, url, cameraOf(node)), level = tiles.levels[tiles.levels.length - 1];
                if (!level) return;
                var loads = [];
                tiles.surfaces().forEach(function (surface) {
                    for (var r = 0; r < level.rows; r++)
                        for (var c = 0; c < level.cols; c++)
                            if (tiles.tileExists(level, surface, r, c)) loads.push(loadImage(tiles.tileUrl(level, surface, r, c)));
                });
                return Promise.all(loads);
            }).catch(function () { /* the scene loads when it is chosen, as without this */ });
        });
    };

    // The cover a change of scene fades in shows the scene being left as it was last drawn (the
    // drawing buffer is kept), so that the visitor sees the old scene, never black, until the new
    // one has drawn behind it and the cover fades off it.
    Viewer.prototype.holdScene = function () {
        var src = this.renderer && this.renderer.canvas;
        if (!this.cover) this.fadeCover(0, 0);
        var c = this.cover;
        if (!src || !src.width || !src.height) return;
        var shot = this.heldScene || (this.heldScene = document.createElement('canvas'));
        shot.width = src.width;
        shot.height = src.height;
        shot.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;';
        try {
            shot.getContext('2d').drawImage(src, 0, 0);
            if (shot.parentNode !== c) c.appendChild(shot);
        } catch (e) { /* a canvas that cannot be read: the cover stays plain */ }
    };

    Viewer.prototype.releaseScene = function () {
        if (this.heldScene && this.heldScene.parentNode) this.heldScene.parentNode.removeChild(this.heldScene);
    };

    Viewer.prototype.whenSceneShown = function (limitMs) {
        var self = this, until = now() + limitMs;
        return new Promise(function (r) {
            (function wait() {
                // A few frames in: the first ones fit the view to the window, which can ask for
                // other tiles. A tile that failed once does not end the wait: its scene may still
                // draw whole from the level above, and the cover held over a change of scene
                // would otherwise fade off a half-drawn one (a missing scene says so by its notice).
                if ((self.levelComplete && self.busyFiles === 0 && self.frame > self.sceneFrame + 2) || now() > until) r();
                else { self.requestDraw(); setTimeout(wait, 30); }
            })();
        });
    };

    // Opens another scene of the tour in this page: a short zoom toward the link or a fade, the
    // new scene drawn behind the cover until its tiles are there, its view turned as the link
    // asks. The address's fragment names the scene, so the back button returns to the one before
    // (`how.fromHistory`). `fallback` runs when the scene has no parameter file here.
    Viewer.prototype.goToScene = function (name, arrival, how, fallback) {
        how = how || {};
        if (!isSceneName(name)) { if (fallback) fallback(); return; }
        var url = this.sceneUrl(name), self = this;
        if (this.switching || !this.view) return;
        if (url === this.paramUrl.split('#')[0]) return;
        this.switching = true;
        var quick = reducedMotion(), spot = how.spot, v = this.view;
        var transition = spot && typeof spot.transition === 'string' ? spot.transition : '';
        var loaded = this.loadViewerFile(url);
        var away = Promise.resolve();
        if (!quick && spot && /zoomin/.test(transition) && !v.planar && spot.unit === 'deg') {
            this.panTo(spot.a, spot.b, Math.max(v.hfov / 3, num(this.tiles.camera.minhfov, 5)), 0.4, 0, 'easeInQuad');
            away = new Promise(function (r) { setTimeout(r, 250); });
        }
        away = away.then(function () { self.holdScene(); return self.fadeCover(1, quick ? 0 : 200); });
        Promise.all([loaded, away]).then(function (r) {
            var root = r[0];
            self.fire('onexit');
            self.closeMenu();
            self.setPlaying(false);
            self.panAnim = null;
            if (self.motion) self.motion.vx = self.motion.vy = 0;
            self.spotLayer.style.visibility = 'hidden';
            self.paramUrl = url;
            self.clearNotice();
            self.setUpNode(root, root.node || root, url);
            if (arrival) self.setView(arrival.pan, arrival.tilt, arrival.fov);
            self.sceneName = name;
            self.knownScenes[name] = true;
            self.levelComplete = false;
            self.sceneFrame = self.frame;
            if (!how.fromHistory && self.onlyViewerOnPage()) self.setSceneInAddress(name);
            self.sceneStarted();
            self.announcer.textContent = 'Szene: ' + name;
            // The control that had the focus may have gone with the old scene (its hotspot): the
            // panorama takes it, not the page's body.
            var focused = document.activeElement;
            if (!focused || focused === document.body || !document.contains(focused)) self.container.focus({ preventScroll: true });
            self.requestDraw();
            return self.whenSceneShown(15000);
        }).then(function () {
            self.spotLayer.style.visibility = '';
            self.preloadLinkedScenes();
            return self.fadeCover(0, quick ? 0 : 200);
        }).then(function () {
            self.releaseScene();
            self.switching = false;
        }).catch(function (e) {
            // The fade out may still be under way: the old scene comes back once it has ended,
            // or the cover would stay over it for good.
            return away.catch(function () {}).then(function () {
                self.switching = false;
                self.spotLayer.style.visibility = '';
                self.fadeCover(0, 0);
                self.releaseScene();
                if (how.fromHistory) self.setSceneInAddress(self.sceneName, true);
                if (fallback) { fallback(); return; }
                if (window.console) console.warn('quilloViewer: ' + (e && e.message || e));
                self.notice(TEXT_SCENE_FAILED);
            });
        });
    };

    // "#scene=<name>" beside the other fragment options; the page's own scene has none.
    // `replace`: in place of the address's fragment, without a step in the history (an address
    // that named a scene the page did not open).
    Viewer.prototype.setSceneInAddress = function (name, replace) {
        var parts = (window.location.hash || '').replace(/^#/, '').split('&').filter(function (p) { return p && !/^scene=/.test(p); });
        if (name !== this.homeScene) parts.push('scene=' + encodeURIComponent(name));
        var hash = parts.join('&');
        if (hash === (window.location.hash || '').replace(/^#/, '')) return;
        if (!replace) { window.location.hash = hash; return; }
        try {
            history.replaceState(history.state, '', window.location.href.split('#')[0] + (hash ? '#' + hash : ''));
        } catch (e) { /* the address keeps its fragment */ }
    };

    Viewer.prototype.followSceneInAddress = function () {
        var self = this;
        if (this.followsAddress || !this.onlyViewerOnPage()) return;
        this.followsAddress = true;
        window.addEventListener('hashchange', function () {
            var want = hashOptions().scene || self.homeScene;
            if (!want || want === self.sceneName) return;
            if (!self.isTourScene(want)) {
                self.notice(TEXT_UNKNOWN_SCENE);
                self.setSceneInAddress(self.sceneName, true);
                return;
            }
            self.goToScene(want, null, { fromHistory: true });
        });
    };

    // Hotspot pictures follow the view: floating ones keep their size, embedded ones scale.
    Viewer.prototype.placeHotspots = function (w, h, ratio) {
        var view = this.view, first = this.tiles.levels[0], self = this;
        var eye = this.eyes ? this.eyes[0] : [0, 0, w, h];
        var cam = view.camera(eye[2], eye[3]);
        this.spots.forEach(function (spot) {
            var s = null;
            if (view.planar) {
                if (spot.unit === 'norm' && first) s = [eye[2] / 2 + (spot.a * first.width - view.cx) * view.zoom, eye[3] / 2 + (spot.b * first.height - view.cy) * view.zoom];
            } else {
                var d = spot.unit === 'norm' ? self.tiles.flatDirection(spot.a, spot.b) : dirOf(spot.a, spot.b);
                s = cam.point(d);
            }
            var show = !!s && self.spotsVisible && !self.vrMode;
            spot.dom.style.display = show ? '' : 'none';
            if (spot.label) spot.label.style.display = show ? '' : 'none';
            if (!show) return;
            // A spot whose middle lies outside the window is no Tab stop: the keyboard reaches
            // only what the visitor sees.
            var inView = s[0] >= 0 && s[0] <= eye[2] && s[1] >= 0 && s[1] <= eye[3];
            if (spot.dom.getAttribute('tabindex') !== (inView ? '0' : '-1')) spot.dom.setAttribute('tabindex', inView ? '0' : '-1');
            var x = s[0] / ratio, y = s[1] / ratio;
            var bw = spot.w || 24, bh = spot.h || 24;
            var scale = spot.scaleBy[spot.hover ? 1 : 0];
            if (spot.bitmaptype === 'embedded' && isFinite(num(spot.embeddedwidth, NaN)) && bw > 0) {
                var wpx = view.planar ? num(spot.embeddedwidth, 0) * (first ? first.width : 0) * view.zoom / ratio
                    : cam.f * num(spot.embeddedwidth, 0) * DEG / ratio;
                scale = wpx / bw;
            }
            var ax = bw / 2, ay = bh / 2;
            if (spot.anchorAt && isFinite(spot.anchorAt[0]) && isFinite(spot.anchorAt[1])) { ax = spot.anchorAt[0]; ay = spot.anchorAt[1]; }
            spot.dom.style.width = bw + 'px';
            spot.dom.style.height = bh + 'px';
            spot.dom.style.opacity = spot.alpha[spot.hover ? 1 : 0];
            spot.dom.style.transformOrigin = ax + 'px ' + ay + 'px';
            spot.dom.style.transform = 'translate(' + (x - ax) + 'px,' + (y - ay) + 'px) scale(' + scale + ')' +
                (spot.bitmaptype === 'embedded' && spot.rotate ? ' rotate(' + num(spot.rotate, 0) + 'deg)' : '');
            if (spot.label) {
                spot.label.style.left = x + 'px';
                spot.label.style.top = (y - ay * scale - 2) + 'px';
            }
            if (spot.sprite) self.stepSprite(spot);
        });
    };
    Viewer.prototype.stepSprite = function (spot) {
        var sp = spot.sprite, t = (now() - sp.start) / 1000;
        var frame;
        if (sp.mouseover) frame = spot.hover ? sp.offset + Math.floor(t / sp.duration * (sp.frames - sp.offset)) % Math.max(1, sp.frames - sp.offset) : 0;
        else {
            t -= sp.delay;
            var cycles = t / sp.duration;
            if (t < 0) frame = 0;
            else if (sp.iterations > 0 && cycles >= sp.iterations) frame = sp.frames - 1;
            else frame = Math.floor((cycles % 1) * sp.frames);
        }
        sp.el.style.backgroundPosition = (-(frame % sp.perRow) * sp.fw) + 'px ' + (-Math.floor(frame / sp.perRow) * sp.fh) + 'px';
        if (!this.spriteTimer) {
            var self = this;
            this.spriteTimer = setTimeout(function () { self.spriteTimer = null; self.requestDraw(); }, 40);
        }
    };

    // ---- sound -------------------------------------------------------------------------------------------

    Viewer.prototype.setUpAudio = function (def, base) {
        if (this.audio && this.audio.kind === 'audio' && def && this.audio.id === def.id && this.audio.id === 'gAudio') return;
        if (this.audio) { this.audio.media.pause(); this.audio = null; }
        if (!def || !def.src) return;
        var el = new Element(this, def, 'audio');
        var media = new Audio();
        media.src = fileUrl(def.src, base);
        media.loop = def.loop !== false;
        media.preload = 'auto';
        el.media = media;
        var self = this;
        el.play = function () { var p = media.play(); if (p && p.catch) p.catch(function () { self.audioWaiting = el; }); };
        el.pause = function () { media.pause(); };
        el.isPlaying = function () { return !media.paused; };
        media.addEventListener('play', function () { self.fire('onstartaudio', el.id); });
        media.addEventListener('pause', function () { self.fire('onstopaudio', el.id); });
        this.audio = el;
        if (def.autoplay) el.play();
        if (!this.visibilityHooked) {
            this.visibilityHooked = true;
            document.addEventListener('visibilitychange', function () { self.fire('onvisibilitychange'); });
        }
    };

    // ---- interaction -----------------------------------------------------------------------------

    // Turns the view so that direction d lies under screen position (x, y) (device pixels).
    Viewer.prototype.keepUnder = function (d, x, y) {
        var v = this.view, w = this.canvas.width, h = this.canvas.height;
        var target = panTiltOf(d);
        for (var i = 0; i < 4; i++) {
            var cam = v.camera(w, h);
            var now3 = panTiltOf(cam.unproject(x, y));
            var dp = target[0] - now3[0];
            if (dp > 180) dp -= 360; if (dp < -180) dp += 360;
            v.pan += dp;
            v.tilt += target[1] - now3[1];
            v.tilt = clamp(v.tilt, -90, 90);
        }
    };

    // Zoom by a factor (below 1 = in), keeping the point under (x, y) in place unless the
    // settings ask for zooming to the centre.
    Viewer.prototype.zoomBy = function (factor, x, y) {
        var v = this.view, w = this.canvas.width, h = this.canvas.height;
        if (this.control && this.control.zoomtocursor === false) { x = w / 2; y = h / 2; }
        if (x === undefined) { x = w / 2; y = h / 2; }
        if (v.planar) {
            var before = [v.cx + (x - w / 2) / v.zoom, v.cy + (y - h / 2) / v.zoom];
            v.zoom /= factor;
            v.limit(w, h);
            v.cx = before[0] - (x - w / 2) / v.zoom;
            v.cy = before[1] - (y - h / 2) / v.zoom;
        } else {
            var d = v.camera(w, h).unproject(x, y);
            v.hfov *= factor;
            v.limit(w, h);
            this.keepUnder(d, x, y);
        }
        v.limit(w, h);
        this.requestDraw();
    };

    Viewer.prototype.noteInput = function (kind) {
        this.lastInput = now();
        this.panAnim = null;
        if (this.playing) { this.setPlaying(false); this.resumeAutoPlay = true; }
        if (this.audioWaiting) { var a = this.audioWaiting; this.audioWaiting = null; a.play(); }
        if (this.controlElement) this.controlElement.call(kind === 'move' ? 'onmove' : 'ondown');
    };

    Viewer.prototype.interactionSetUp = function () {
        if (this.interactionReady) return;
        this.interactionReady = true;
        var self = this, c = this.container;
        this.motion = { vx: 0, vy: 0, vz: 0, keys: null, held: null };
        var pointers = new Map(), drag = null, pinch = null;
        function local(ev) {
            var r = c.getBoundingClientRect(), ratio = self.cssRatio();
            return [(ev.clientX - r.left) * ratio, (ev.clientY - r.top) * ratio];
        }
        // When the hand moved, not when a busy page got round to the event: the speed of a throw
        // must not depend on how long the drawing of the frames before it took.
        function inputTime(ev) {
            var t = ev.timeStamp;
            return typeof t === 'number' && t > 0 && t <= now() + 1000 ? t : now();
        }
        function modeOf(ev) {
            var m = ev.pointerType === 'touch' ? self.control.touchmode : self.control.mousemode;
            return m === 'move' ? 'move' : 'drag';
        }
        // Every place the pointer passed, with its time: a browser that is busy drawing hands
        // over one move event per frame, carrying the moves it merged into it.
        function movesOf(ev) {
            var list = null;
            try { list = ev.getCoalescedEvents ? ev.getCoalescedEvents() : null; } catch (e) { list = null; }
            return list && list.length ? list : [ev];
        }
        // Each place with two clocks: the event's own time stamp, and when the page received it.
        // Browsers that guard privacy round the stamps (to 100 ms, or a frame); then the time of
        // arrival tells how long the moves took.
        function addSample(t, p, arrived) {
            notePace(drag.type, t);
            var s = drag.samples;
            if (s.length && t < s[s.length - 1][0]) t = s[s.length - 1][0];
            // The stamps' grain: the smallest step between them.
            if (s.length && t - s[s.length - 1][0] >= STAMP_STEP_MS) drag.grain = Math.min(drag.grain, t - s[s.length - 1][0]);
            s.push([t, p[0], p[1], arrived]);
            while (s.length > 2 && t - s[1][0] > INERTIA_WINDOW_MS) s.shift();
        }
        // How fast each kind of pointer hands over its moves, for when their stamps tie. Between
        // two steps of the stamps some moves apart the stamps tell the time those moves took,
        // however coarse their grain (to within a move at either end); the fastest such stretch
        // yet, in this drag, earlier ones or the mouse's moves between them, is a pace the
        // pointer's moves do not outrun. A pause only makes a stretch slower; stamps less than a
        // millisecond a move apart are not the hand's but those of a burst stamped on arrival
        // (which a loaded machine may spread further: then the pace holds less, never wrongly).
        var paces = {}, PACE_MOVES = 5;
        function notePace(type, t) {
            var k = paces[type] || (paces[type] = { n: 0, steps: [], pace: Infinity });
            var steps = k.steps, n = k.n++;
            if (steps.length && t - steps[steps.length - 1][0] < STAMP_STEP_MS) return;
            steps.push([t, n]);
            var j = steps.length - 2;
            while (j >= 0 && n - steps[j][1] < PACE_MOVES) j--;
            if (j < 0) return;
            var pace = (t - steps[j][0]) / (n - steps[j][1]);
            if (pace >= 1) k.pace = Math.min(k.pace, pace);
            steps.splice(0, j);
        }
        function startDrag(p, ev) {
            var v = self.view;
            drag = { x: p[0], y: p[1], last: p, t: now(), mode: modeOf(ev), type: ev.pointerType || 'mouse',
                samples: [[inputTime(ev), p[0], p[1], now()]], grain: Infinity,
                cx: v.cx, cy: v.cy, dir: v.planar ? null : v.camera(self.canvas.width, self.canvas.height).unproject(p[0], p[1]) };
            self.motion.vx = self.motion.vy = 0;
        }
        c.addEventListener('pointerdown', function (ev) {
            if (ev.button === 2) return;
            self.closeMenu();
            if (self.locked || !self.view) return;
            self.noteInput('down');
            try { c.focus({ preventScroll: true }); } catch (e) { /* old browsers */ }
            var p = local(ev);
            pointers.set(ev.pointerId, p);
            // A touch that began on a hotspot stays the hotspot's, so that a tap still opens it.
            var onSpot = ev.target !== c && self.spotLayer && self.spotLayer.contains(ev.target);
            if (!onSpot && c.setPointerCapture && ev.pointerId !== undefined) { try { c.setPointerCapture(ev.pointerId); } catch (e) { /* synthetic */ } }
            if (pointers.size === 2) {
                var ps = Array.from(pointers.values());
                pinch = { d: Math.hypot(ps[0][0] - ps[1][0], ps[0][1] - ps[1][1]), mid: [(ps[0][0] + ps[1][0]) / 2, (ps[0][1] + ps[1][1]) / 2] };
                drag = null;
            } else if (pointers.size === 1) {
                startDrag(p, ev);
                c.style.cursor = 'grabbing';
            }
            ev.preventDefault();
        });
        c.addEventListener('pointermove', function (ev) {
            if (!pointers.has(ev.pointerId)) {
                movesOf(ev).forEach(function (m) { notePace(ev.pointerType || 'mouse', inputTime(m)); });
                if (drag === null && self.view) self.noteInputMove();
                return;
            }
            var p = local(ev);
            pointers.set(ev.pointerId, p);
            self.lastInput = now();
            if (self.controlElement) self.controlElement.call('onmove');
            var v = self.view;
            if (pinch && pointers.size >= 2) {
                var ps = Array.from(pointers.values()).slice(0, 2);
                var d = Math.hypot(ps[0][0] - ps[1][0], ps[0][1] - ps[1][1]);
                var mid = [(ps[0][0] + ps[1][0]) / 2, (ps[0][1] + ps[1][1]) / 2];
                if (d > 1 && pinch.d > 1) {
                    // The midpoint carries the image along, the spread zooms around it.
                    self.panByPixels(mid[0] - pinch.mid[0], mid[1] - pinch.mid[1]);
                    self.zoomBy(pinch.d / d, mid[0], mid[1]);
                }
                pinch = { d: d, mid: mid };
                self.requestDraw();
                return;
            }
            if (!drag) return;
            var arrived = now();
            movesOf(ev).forEach(function (m) { addSample(inputTime(m), local(m), arrived); });
            if (drag.mode === 'move') {
                drag.last = p;
            } else if (v.planar) {
                v.cx = drag.cx - (p[0] - drag.x) / v.zoom;
                v.cy = drag.cy - (p[1] - drag.y) / v.zoom;
            } else {
                self.keepUnder(drag.dir, p[0], p[1]);
            }
            self.requestDraw();
        });
        function end(ev) {
            if (!pointers.has(ev.pointerId)) return;
            pointers.delete(ev.pointerId);
            if (pinch) {
                if (pointers.size < 2) pinch = null;
                if (pointers.size === 1) startDrag(Array.from(pointers.values())[0], ev);
                return;
            }
            if (!drag) return;
            // Inertia: the speed of the movement's last tenth of a second carries on and dies
            // away, however late the release event comes; a finger that rested before letting go
            // throws nothing.
            var s = drag.samples, last = s[s.length - 1];
            if (drag.mode === 'drag' && s.length >= 2 && inputTime(ev) - last[0] < INERTIA_REST_MS) {
                // From the first place within the stretch (or the one before the last, where the
                // stretch holds only the last).
                var i = 0;
                while (i < s.length - 2 && last[0] - s[i][0] > INERTIA_WINDOW_MS) i++;
                var stamped = last[0] - s[i][0], tied = false;
                for (var j = i + 1; j < s.length; j++) if (s[j][0] - s[j - 1][0] < STAMP_STEP_MS) tied = true;
                // Tied stamps are rounded (or missing): the moves took as long as they took to
                // arrive, but no less than the stamps say (merged moves arrive at once), nor than
                // their count at the pace this pointer's moves came before (a busy page gets
                // them bunched, all at once), and no more than the stamps and one grain (a page
                // slow to take them).
                var ms = stamped;
                if (tied) {
                    var pace = paces[drag.type] ? paces[drag.type].pace : Infinity;
                    var least = Math.max(stamped, last[3] - s[i][3], isFinite(pace) ? (s.length - 1 - i) * pace : 0);
                    ms = Math.min(least, stamped + drag.grain);
                }
                var dt = Math.max(0.008, ms / 1000);
                var vx = -(last[1] - s[i][1]) / dt, vy = -(last[2] - s[i][2]) / dt;
                var speed = Math.sqrt(vx * vx + vy * vy), most = INERTIA_MAX_SPEED * self.cssRatio();
                if (speed > most) { vx *= most / speed; vy *= most / speed; }
                self.motion.vx = vx;
                self.motion.vy = vy;
                // The throw starts now: a page that was busy when the hand moved must not count
                // that time as time the throw already ran.
                self.lastTick = now();
            }
            drag = null;
            c.style.cursor = '';
            self.requestDraw();
        }
        c.addEventListener('pointerup', end);
        c.addEventListener('pointercancel', end);
        this.activeDrag = function () { return drag; };
        c.addEventListener('wheel', function (ev) {
            if (self.locked || !self.view) return;
            ev.preventDefault();
            self.noteInput('down');
            var dy = ev.deltaY * (ev.deltaMode === 1 ? 33 : ev.deltaMode === 2 ? 400 : 1);
            var p = local(ev);
            self.zoomBy(Math.pow(1.0015, clamp(dy, -600, 600)), p[0], p[1]);
        }, { passive: false });
        c.addEventListener('contextmenu', function (ev) {
            var r = c.getBoundingClientRect();
            if (self.openMenu(ev.clientX - r.left, ev.clientY - r.top)) ev.preventDefault();
        });
        c.addEventListener('dblclick', function (ev) { ev.preventDefault(); });
        var keyTarget = this.onlyViewerOnPage() ? window : c;
        keyTarget.addEventListener('keydown', function (ev) { self.keyDown(ev); });
        keyTarget.addEventListener('keyup', function (ev) { self.keyUp(ev); });
        window.addEventListener('blur', function () { if (self.motion) self.motion.keys = null; });
        document.addEventListener('pointerdown', function () { self.closeMenu(); });
        ['fullscreenchange', 'webkitfullscreenchange'].forEach(function (n) { document.addEventListener(n, function () { self.resized(); }); });
    };

    Viewer.prototype.noteInputMove = function () {
        if (this.controlElement && typeof this.controlElement.onmove === 'function') {
            this.lastInput = now();
            this.controlElement.call('onmove');
        }
    };

    Viewer.prototype.onlyViewerOnPage = function () { return window.quilloViewer.viewers.length <= 1; };

    // Screen pixels of movement as a turn (or shift) of the view.
    Viewer.prototype.panByPixels = function (dx, dy) {
        var v = this.view;
        if (v.planar) { v.cx -= dx / v.zoom; v.cy -= dy / v.zoom; return; }
        var degPerPx = 1 / (v.focal(this.canvas.width) * DEG);
        v.pan -= dx * degPerPx;
        v.tilt -= dy * degPerPx;
    };

    var KEYS = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down', Left: 'left', Right: 'right', Up: 'up', Down: 'down',
        '+': 'in', '=': 'in', Add: 'in', '-': 'out', _: 'out', Subtract: 'out' };
    Viewer.prototype.keyDown = function (ev) {
        if (!this.view || this.locked || ev.altKey || ev.ctrlKey || ev.metaKey) return;
        var t = ev.target;
        if (t && t !== this.container && t !== document.body && t !== document.documentElement && t !== window &&
            (/^(INPUT|TEXTAREA|SELECT|BUTTON)$/.test(t.tagName) || t.isContentEditable)) return;
        if (ev.key === 'f' || ev.key === 'F') { this.toggleFullscreen(); ev.preventDefault(); return; }
        if (ev.key === 'Escape') { this.closeMenu(); return; }
        var k = KEYS[ev.key] || (ev.code === 'NumpadAdd' ? 'in' : ev.code === 'NumpadSubtract' ? 'out' : null);
        if (!k) return;
        ev.preventDefault();
        this.noteInput('down');
        this.motion.keys = this.motion.keys || {};
        if (!this.motion.keys[k]) this.stepDirection(k, 0.12);
        this.motion.keys[k] = true;
        this.requestDraw();
    };
    Viewer.prototype.keyUp = function (ev) {
        var k = KEYS[ev.key] || (ev.code === 'NumpadAdd' ? 'in' : ev.code === 'NumpadSubtract' ? 'out' : null);
        if (k && this.motion && this.motion.keys) {
            delete this.motion.keys[k];
            if (!Object.keys(this.motion.keys).length) this.motion.keys = null;
        }
    };

    // One step of a direction key or button: a turn of a share of the view, or a zoom.
    Viewer.prototype.stepDirection = function (k, seconds) {
        var v = this.view, w = this.canvas.width, h = this.canvas.height;
        if (k === 'in' || k === 'out') { this.zoomBy(Math.exp((k === 'in' ? -1 : 1) * 1.4 * seconds)); return; }
        var share = 0.5 * seconds;
        if (v.planar) {
            var dx = (k === 'left' ? -1 : k === 'right' ? 1 : 0) * w * share / v.zoom;
            var dy = (k === 'up' ? -1 : k === 'down' ? 1 : 0) * h * share / v.zoom;
            v.cx += dx; v.cy += dy;
        } else {
            v.pan += (k === 'left' ? -1 : k === 'right' ? 1 : 0) * v.hfov * share;
            v.tilt += (k === 'up' ? -1 : k === 'down' ? 1 : 0) * v.hfov * share;
        }
        this.requestDraw();
    };

    var BUTTON_MOTION = { 1: 'left', 2: 'right', 3: 'up', 4: 'down', 5: 'in', 6: 'out' };
    Viewer.prototype.startButtonMotion = function (b) {
        if (this.locked || !this.view) return;
        var k = BUTTON_MOTION[b.type];
        this.stepDirection(k, 0.12);
        this.motion.held = { k: k, button: b };
        this.requestDraw();
    };
    Viewer.prototype.stopButtonMotion = function (b) {
        if (this.motion && this.motion.held && this.motion.held.button === b) this.motion.held = null;
    };

    // Continuous motion: held keys and buttons, the "move" drag mode, inertia and panTo.
    Viewer.prototype.stepMotion = function (dt) {
        var m = this.motion, v = this.view, moving = false, self = this;
        if (!m) return false;
        if (this.panAnim) { this.stepPanTo(); moving = true; }
        if (dt <= 0) return moving || !!(m.keys || m.held || m.vx || m.vy);
        if (m.keys) { Object.keys(m.keys).forEach(function (k) { self.stepDirection(k, dt); }); moving = true; }
        if (m.held) { this.stepDirection(m.held.k, dt); moving = true; }
        var drag = this.activeDrag && this.activeDrag();
        if (drag && drag.mode === 'move') {
            var k = 2.5 * dt;
            this.panByPixels(-(drag.last[0] - drag.x) * k, -(drag.last[1] - drag.y) * k);
            moving = true;
        }
        if (!drag && (m.vx || m.vy)) {
            this.panByPixels(-m.vx * dt, -m.vy * dt);
            var decay = Math.exp(-dt * 4);
            m.vx *= decay; m.vy *= decay;
            if (Math.abs(m.vx) < 5 && Math.abs(m.vy) < 5) m.vx = m.vy = 0;
            moving = true;
        }
        return moving;
    };

    Viewer.prototype.setView = function (pan, tilt, hfov) {
        var v = this.view;
        if (!v) return;
        if (isFinite(num(pan, NaN))) v.pan = num(pan, v.pan);
        if (isFinite(num(tilt, NaN))) v.tilt = num(tilt, v.tilt);
        if (isFinite(num(hfov, NaN))) v.hfov = num(hfov, v.hfov);
        this.requestDraw();
    };

    Viewer.prototype.panTo = function (pan, tilt, hfov, time, delay, easing, unlock) {
        var v = this.view;
        if (!v) return;
        var to = [num(pan, v.pan), num(tilt, v.tilt), num(hfov, v.hfov)];
        if (v.full360) {
            var d = wrap360(to[0] - v.pan);
            if (d > 180) d -= 360;
            to[0] = v.pan + d;
        }
        this.panAnim = { from: [v.pan, v.tilt, v.hfov], to: to, start: now() + num(delay, 0) * 1000,
            time: reducedMotion() ? 1 : Math.max(0.01, num(time, 1)) * 1000, ease: EASING[easing] || EASING.easeInOutSine, unlock: !!unlock };
        this.requestDraw();
    };
    Viewer.prototype.stepPanTo = function () {
        var a = this.panAnim, v = this.view, t = now();
        if (t < a.start) return;
        var p = clamp((t - a.start) / a.time, 0, 1), e = a.ease(p);
        v.pan = a.from[0] + (a.to[0] - a.from[0]) * e;
        v.tilt = a.from[1] + (a.to[1] - a.from[1]) * e;
        v.hfov = a.from[2] + (a.to[2] - a.from[2]) * e;
        if (p >= 1) { this.panAnim = null; if (a.unlock) this.locked = false; }
    };

    // ---- auto-play --------------------------------------------------------------------------------------

    Viewer.prototype.setPlaying = function (on) {
        on = !!on;
        if (on === !!this.playing) return;
        this.playing = on;
        if (on) this.resumeAutoPlay = false;
        this.fire(on ? 'onplay' : 'onstop');
        this.requestDraw();
    };

    Viewer.prototype.stepAutoPlay = function (dt) {
        var a = this.autoplay || {}, v = this.view;
        if (!this.playing) {
            var restart = num(a.restart, 0);
            if (reducedMotion()) return false;
            if (this.resumeAutoPlay && restart > 0 && now() - this.lastInput >= restart * 1000) this.setPlaying(true);
            else if (this.resumeAutoPlay && restart > 0) {
                var self = this;
                clearTimeout(this.resumeTimer);
                this.resumeTimer = setTimeout(function () { self.requestDraw(); }, restart * 1000 - (now() - this.lastInput) + 20);
            }
            return false;
        }
        if (dt <= 0) return true;
        var screen = a.reference === 'screen';
        var w = this.canvas.width, h = this.canvas.height;
        if (v.planar) {
            var first = this.tiles.levels[0];
            var sx = screen ? num(a.pan, 0) * w / v.zoom : num(a.x, 0) * first.width;
            var sy = screen ? num(a.tilt, 0) * h / v.zoom : num(a.y, 0) * first.height;
            var halfW = w / 2 / v.zoom;
            if (this.playDir === undefined) this.playDir = 1;
            v.cx += sx * dt * this.playDir; v.cy += sy * dt;
            if (first.width > 2 * halfW && (v.cx <= halfW + 0.5 || v.cx >= first.width - halfW - 0.5)) this.playDir = v.cx <= halfW + 0.5 ? 1 : -1;
            return true;
        }
        var dp = screen ? num(a.pan, 0) * v.hfov : num(a.pan, 0);
        var dtl = screen ? num(a.tilt, 0) * v.hfov : num(a.tilt, 0);
        if (this.playDir === undefined) this.playDir = 1;
        v.pan += dp * dt * this.playDir;
        if (!v.full360) {
            var c = this.tiles.camera;
            if (v.pan + v.hfov / 2 >= c.maxpan - 0.01) this.playDir = -1;
            if (v.pan - v.hfov / 2 <= c.minpan + 0.01) this.playDir = 1;
        }
        if (dtl) v.tilt += dtl * dt;
        else if (a.returnToLevel && Math.abs(v.tilt) > 0.05) v.tilt -= Math.sign(v.tilt) * Math.min(Math.abs(v.tilt), 10 * dt);
        var z = num(a.zoom, 1);
        if (z > 0 && z !== 1) v.hfov *= Math.pow(z, dt);
        return true;
    };

    // ---- full screen, gyroscope, VR ------------------------------------------------------------------

    Viewer.prototype.isFullscreen = function () {
        return (document.fullscreenElement || document.webkitFullscreenElement) === this.container;
    };
    Viewer.prototype.toggleFullscreen = function () {
        var c = this.container;
        try {
            if (this.isFullscreen()) (document.exitFullscreen || document.webkitExitFullscreen).call(document);
            else {
                var r = (c.requestFullscreen || c.webkitRequestFullscreen).call(c);
                if (r && r.catch) r.catch(function () {});
            }
        } catch (e) { /* not allowed here */ }
    };

    Viewer.prototype.checkForGyroscope = function () {
        if (this.gyroChecked) return;
        this.gyroChecked = true;
        var self = this, seen = false;
        if (!('DeviceOrientationEvent' in window)) { this.fire('ongyroscopeavailable', false); return; }
        window.addEventListener('deviceorientation', function (ev) {
            if (ev.alpha === null || ev.beta === null) return;
            self.orientation = { alpha: ev.alpha, beta: ev.beta, gamma: ev.gamma };
            if (!seen) { seen = true; self.fire('ongyroscopeavailable', true); }
            if (self.gyroOn) self.requestDraw();
        });
        setTimeout(function () { if (!seen) self.fire('ongyroscopeavailable', false); }, 1500);
    };
    Viewer.prototype.enableGyroscope = function (on) {
        var self = this;
        if (on && window.DeviceOrientationEvent && typeof DeviceOrientationEvent.requestPermission === 'function') {
            DeviceOrientationEvent.requestPermission().catch(function () { self.gyroOn = false; });
        }
        this.checkForGyroscope();
        this.gyroOn = on;
        this.gyroBase = null;
        this.fire('ongyroscopetoggle', on);
        this.requestDraw();
        return on;
    };
    Viewer.prototype.stepGyro = function () {
        // Orientation events ask for frames themselves.
        if (!this.gyroOn || !this.orientation || !this.view) return false;
        var o = this.orientation, v = this.view;
        var angle = (screen.orientation && screen.orientation.angle) || window.orientation || 0;
        var yaw = o.alpha, pitch = Math.abs(angle) === 90 ? (angle === 90 ? -o.gamma : o.gamma) : o.beta;
        if (Math.abs(angle) === 90) pitch = pitch < 0 ? pitch + 180 : pitch;
        if (!this.gyroBase) this.gyroBase = { yaw: yaw, pan: v.pan };
        v.pan = this.gyroBase.pan - (yaw - this.gyroBase.yaw);
        v.tilt = clamp(90 - pitch, -90, 90);
        return false;
    };

    Viewer.prototype.setVrMode = function (on) {
        if (!!this.vrMode === on) return;
        this.vrMode = on;
        if (on) this.enableGyroscope(true);
        this.fire(on ? 'onentervrmode' : 'onexitvrmode');
        this.requestDraw();
    };

    // ---- scenes -------------------------------------------------------------------------------------------

    Viewer.prototype.sceneStarted = function () {
        var self = this;
        if (!this.initDone) {
            this.initDone = true;
            this.fire('oninit');
            this.eachElement(function (el) {
                if (el.kind !== 'events' && el.kind !== 'message' && typeof el.oninit === 'function') el.call('oninit');
            });
            // The skin shows the little planet and split-screen VR only with WebGL; the 2D canvas
            // draws both as well, so they are offered whichever way the panorama is drawn.
            this.fire('onuseswebgl', true);
            this.eachElement(function (el) { if (el.paint) el.paint(); });
            // Elements that place themselves by the others (the compass beside the toolbar) do so
            // once at the start, not only when the window changes.
            this.eachElement(function (el) { if (el.kind !== 'events' && typeof el.onresize === 'function') el.call('onresize'); });
            // The skin's per-frame handler (slideshow, hiding the controls) also runs while the
            // view stands still.
            var ev = this.elements.mainEvents;
            if (ev && typeof ev.onframe === 'function') setInterval(function () { self.fire('onframe'); }, 250);
        }
        this.fire('onscenechanged');
        this.eachElement(function (el) {
            if (el.kind !== 'events' && typeof el.onscenechanged === 'function') el.call('onscenechanged');
        });
        var g = this.elements.thumbnailGallery;
        if (g && g.fill) g.fill();
        this.markCurrentScene();
        this.layoutSceneList();
        // Each scene has a title of its own in the browser's tab and history.
        if (this.onlyViewerOnPage() && this.pageTitle !== undefined && !this.checking)
            document.title = this.sceneName === this.homeScene ? this.pageTitle : this.pageTitle + ' – ' + this.sceneTitle();
        if (this.elements.map && this.elements.map.mapView) this.elements.map.mapView.draw();
        if (this.autoplay && this.autoplay.status === 'on' && !reducedMotion()) {
            this.resumeAutoPlay = true;
            if (!this.locked) this.setPlaying(true);
        }
        this.requestDraw();
        void self;
    };

    // A tour of several scenes whose skin has no gallery still offers its scenes: a list of them
    // in the corner, a button each.
    Viewer.prototype.buildSceneList = function () {
        var self = this, hasGallery = false;
        this.eachElement(function (el) { if (el.kind === 'gallery') hasGallery = true; });
        var entries = (this.galleryData || []).filter(function (e) { return self.isTourScene(sceneNameOf(e.url)); });
        if (hasGallery || entries.length < 2 || !this.onlyViewerOnPage()) return;
        var nav = this.sceneList = document.createElement('nav');
        nav.className = 'qvScenes';
        nav.setAttribute('aria-label', 'Szenen des Rundgangs');
        entries.forEach(function (e) {
            var b = document.createElement('button');
            b.type = 'button';
            b.textContent = e.text ? String(e.text) : sceneNameOf(e.url);
            b.qvScene = sceneNameOf(e.url);
            b.addEventListener('click', function () { self.openEntry(e); });
            nav.appendChild(b);
        });
        ['pointerdown', 'wheel', 'keydown'].forEach(function (type) {
            nav.addEventListener(type, function (ev) { ev.stopPropagation(); }, { passive: type === 'wheel' });
        });
        this.ui.appendChild(nav);
        window.addEventListener('resize', function () { self.layoutSceneList(); });
        this.layoutSceneList();
    };

    // The list starts below the scene's title where the title stands in the upper half, so that on
    // a narrow window, where the list wraps into rows, it never covers it.
    Viewer.prototype.layoutSceneList = function () {
        var nav = this.sceneList;
        if (!nav) return;
        var box = this.container.getBoundingClientRect(), top = 4;
        (this.titleEls || []).forEach(function (e) {
            var r = e.getBoundingClientRect();
            if (!r.width || !r.height || r.top - box.top > box.height / 2) return;
            top = Math.max(top, Math.ceil(r.bottom - box.top) + 4);
        });
        nav.style.top = top + 'px';
    };

    // ---- floor plan ---------------------------------------------------------------------------------------

    // The tour's floor plan: its picture in a panel of its own in the corner, each scene's place a
    // button that opens it, the current one marked and a wedge from it that shows where the view
    // looks and how wide. A button above it shows and hides the panel.
    Viewer.prototype.setUpPlan = function () {
        var self = this;
        if (!this.planUrl || !this.onlyViewerOnPage()) return;
        this.loadViewerFile(this.planUrl).then(function (data) {
            var plan = data && data.plan;
            // The picture is a file beside the plan: nothing from another folder or origin.
            if (!plan || typeof plan.image !== 'string' || !/^[^\/\\:?#]+\.(png|jpe?g|webp)$/i.test(plan.image) ||
                plan.image.charAt(0) === '.' || !(num(plan.width, 0) > 0) || !(num(plan.height, 0) > 0)) return;
            self.buildPlan(plan);
        }).catch(function (e) { if (window.console) console.warn('quilloViewer: ' + (e && e.message || e)); });
    };

    Viewer.prototype.buildPlan = function (plan) {
        var self = this, W = num(plan.width, 1), H = num(plan.height, 1);
        var titles = {};
        (this.galleryData || []).forEach(function (e) { titles[sceneNameOf(e.url)] = e.text ? String(e.text) : ''; });
        var box = this.planBox = document.createElement('div');
        box.className = 'qvPlanBox';
        var toggle = document.createElement('button');
        toggle.type = 'button';
        toggle.className = 'qvPlanToggle';
        toggle.textContent = 'Grundriss';
        var panelId = 'qvPlan' + window.quilloViewer.viewers.length + '_' + Math.floor(Math.random() * 1e6);
        toggle.setAttribute('aria-controls', panelId);
        var panel = this.planPanel = document.createElement('div');
        panel.className = 'qvPlan';
        panel.id = panelId;
        panel.setAttribute('role', 'region');
        panel.setAttribute('aria-label', 'Grundriss des Rundgangs');
        var img = document.createElement('img');
        img.alt = '';
        img.src = fileUrl(plan.image, this.planUrl);
        panel.appendChild(img);
        var svgNs = 'http://www.w3.org/2000/svg';
        var svg = document.createElementNS(svgNs, 'svg');
        svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
        svg.setAttribute('aria-hidden', 'true');
        svg.setAttribute('focusable', 'false');
        var wedge = this.planWedge = document.createElementNS(svgNs, 'path');
        wedge.setAttribute('class', 'qvPlanWedge');
        svg.appendChild(wedge);
        panel.appendChild(svg);
        this.planSpots = [];
        (Array.isArray(plan.spots) ? plan.spots : []).forEach(function (s) {
            if (!s || !self.isTourScene(s.scene)) return;
            var x = num(s.x, NaN), y = num(s.y, NaN);
            if (!isFinite(x) || !isFinite(y)) return;
            var b = document.createElement('button');
            b.type = 'button';
            b.className = 'qvPlanSpot';
            b.style.left = (100 * clamp(x / W, 0, 1)) + '%';
            b.style.top = (100 * clamp(y / H, 0, 1)) + '%';
            b.setAttribute('aria-label', titles[s.scene] || s.scene);
            b.title = titles[s.scene] || s.scene;
            b.qvScene = s.scene;
            b.qvPlace = { x: x, y: y, heading: num(s.heading, 0) };
            b.addEventListener('click', function () {
                if (b.qvScene !== self.sceneName) self.goToScene(b.qvScene, null, {});
            });
            panel.appendChild(b);
            self.planSpots.push(b);
        });
        var show = function (open) {
            panel.hidden = !open;
            toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
            if (open) self.updatePlanWedge(true);
        };
        toggle.addEventListener('click', function () { show(panel.hidden); });
        ['pointerdown', 'wheel', 'keydown', 'dblclick'].forEach(function (type) {
            box.addEventListener(type, function (ev) { ev.stopPropagation(); }, { passive: type === 'wheel' });
        });
        box.appendChild(toggle);
        box.appendChild(panel);
        this.ui.appendChild(box);
        this.planSize = function () {
            // As large as a corner allows: at most 40 % of the width and 45 % of the height, above
            // the toolbar and what is docked with it at the bottom.
            var cw = self.container.clientWidth, ch = self.container.clientHeight;
            box.style.bottom = (4 + (self.planBottom || 0)) + 'px';
            var bw = Math.min(cw * 0.4, 320), bh = bw * H / W;
            if (bh > ch * 0.45) { bh = ch * 0.45; bw = bh * W / H; }
            panel.style.width = Math.round(bw) + 'px';
            panel.style.height = Math.round(bh) + 'px';
        };
        this.layoutDocked();
        window.addEventListener('resize', this.planSize);
        show(true);
        this.markCurrentScene();
        this.requestDraw();
    };

    // The wedge from the current scene's place: its middle the direction the view looks on the
    // plan (the place's heading plus the pan), its width the view's field.
    Viewer.prototype.updatePlanWedge = function (force) {
        if (!this.planWedge || !this.view || !this.planPanel || this.planPanel.hidden) return;
        var here = null, self = this;
        this.planSpots.forEach(function (b) { if (b.qvScene === self.sceneName) here = b.qvPlace; });
        var dir = here ? wrap360(here.heading + this.view.pan) : 0, fov = clamp(this.view.hfov, 1, 179);
        var key = here ? [here.x, here.y, dir.toFixed(2), fov.toFixed(2)].join(',') : '';
        if (!force && key === this.planWedgeKey) return;
        this.planWedgeKey = key;
        if (!here) { this.planWedge.setAttribute('d', ''); return; }
        var vb = this.planWedge.ownerSVGElement.viewBox.baseVal, r = 0.18 * Math.min(vb.width, vb.height);
        var a = (-fov / 2) * DEG, b = (fov / 2) * DEG;
        this.planWedge.setAttribute('d', 'M0,0 L' + (r * Math.sin(a)) + ',' + (-r * Math.cos(a)) + ' A' + r + ',' + r +
            ' 0 0 1 ' + (r * Math.sin(b)) + ',' + (-r * Math.cos(b)) + ' Z');
        this.planWedge.setAttribute('transform', 'translate(' + here.x + ',' + here.y + ') rotate(' + dir.toFixed(2) + ')');
        this.planWedge.setAttribute('data-direction', dir.toFixed(2));
    };

    Viewer.prototype.markCurrentScene = function () {
        var self = this;
        (this.planSpots || []).forEach(function (b) {
            if (b.qvScene === self.sceneName) b.setAttribute('aria-current', 'location');
            else b.removeAttribute('aria-current');
        });
        this.updatePlanWedge(true);
        if (!this.sceneList) return;
        Array.prototype.forEach.call(this.sceneList.children, function (b) {
            if (b.qvScene === self.sceneName) b.setAttribute('aria-current', 'true');
            else b.removeAttribute('aria-current');
        });
    };

    // Another panorama of the tour, from the gallery or the map.
    Viewer.prototype.openEntry = function (entry) {
        if (!entry || !entry.url || this.switching) return;
        if (entry.url.split('#')[0] === this.paramUrl.split('#')[0]) return;
        var self = this;
        // A panorama exported beside this page is a scene of the tour: it opens as a link to it
        // does, with the transition, its tiles there before it shows, and a step in the history.
        var name = sceneNameOf(entry.url);
        if (this.sceneUrl(name) === entry.url.split('#')[0]) {
            this.goToScene(name, null, {}, function () { self.openEntryPlain(entry); });
            return;
        }
        this.openEntryPlain(entry);
    };

    Viewer.prototype.openEntryPlain = function (entry) {
        var self = this;
        this.switching = true;
        this.fire('onexit');
        this.closeMenu();
        this.busyFiles = 1;
        this.updateBusy();
        this.loadViewerFile(entry.url).then(function (root) {
            self.switching = false;
            self.busyFiles = 0;
            self.paramUrl = entry.url;
            self.clearNotice();
            self.setPlaying(false);
            self.panAnim = null;
            self.setUpNode(root, root.node || root, entry.url);
            self.sceneStarted();
        }).catch(function (e) {
            self.switching = false;
            self.busyFiles = 0;
            self.error(e.message || e);
            self.sceneFileMissing(entry.url);
            self.updateBusy();
        });
    };

    // ---- self-check ----------------------------------------------------------------------------------------

    Viewer.prototype.checkImage = function (url, what) {
        var self = this;
        this.pending++;
        loadImage(url).then(function (img) {
            self.pending--;
            if (!img) self.error(what + ' missing: ' + url);
            self.maybeFinish();
        });
    };

    Viewer.prototype.checkThumbnail = function () {
        if (!this.checking) return;
        var self = this;
        var meta = document.querySelector('meta[property="og:image"]');
        if (!meta || !meta.content) return;
        var url = resolveUrl(meta.content, window.location.href);
        this.pending++;
        loadImage(url).then(function (img) {
            self.pending--;
            self.report.thumbnail = !!img;
            if (!img) self.error('thumbnail missing: ' + url);
            self.maybeFinish();
        });
    };

    // Every tile of every level, with the size it must have.
    Viewer.prototype.checkAllTiles = function () {
        var self = this, ts = this.tiles;
        ts.levels.forEach(function (level) {
            var entry = { width: level.width, height: level.height, tilesize: level.tilesize, expected: 0, loaded: 0, missing: [], wrongSize: [] };
            self.report.levels.push(entry);
            ts.surfaces().forEach(function (surface) {
                for (var r = 0; r < level.rows; r++) {
                    for (var col = 0; col < level.cols; col++) {
                        var url = ts.tileUrl(level, surface, r, col);
                        if (!url || !ts.tileExists(level, surface, r, col)) continue;
                        entry.expected++;
                        var w = Math.min(level.tilesize, level.width - col * level.tilesize);
                        var h = Math.min(level.tilesize, level.height - r * level.tilesize);
                        self.pending++;
                        (function (url, w, h) {
                            loadImage(url).then(function (img) {
                                self.pending--;
                                var name = decodeURIComponent(url.slice(url.lastIndexOf('/', url.lastIndexOf('/') - 1) + 1));
                                if (!img) entry.missing.push(name);
                                else {
                                    entry.loaded++;
                                    if (img.naturalWidth !== w || img.naturalHeight !== h) entry.wrongSize.push(name);
                                }
                                self.maybeFinish();
                            });
                        })(url, w, h);
                    }
                }
            });
        });
    };

    Viewer.prototype.noteProgress = function () {
        var self = this;
        if (this.finished || !this.checking) return;
        clearTimeout(this.settleTimer);
        this.settleTimer = setTimeout(function () {
            if (self.setUpDone && self.pending === 0) self.draw();
            self.finish('timeout');
        }, SETTLE_TIMEOUT_MS);
    };

    Viewer.prototype.maybeFinish = function () {
        if (!this.checking) return;
        this.noteProgress();
        if (this.finished || !this.setUpDone || this.pending > 0 || !this.levelComplete) return;
        this.finish('settled');
    };

    Viewer.prototype.finish = function (why) {
        if (this.finished || !this.checking) return;
        this.finished = true;
        clearTimeout(this.settleTimer);
        var r = this.report;
        if (why === 'timeout') r.errors.push('nothing arrived for ' + SETTLE_TIMEOUT_MS + ' ms; ' + this.pending + ' files outstanding');
        if (this.view) {
            r.view = this.view.state();
            if (this.lastLevel) r.drawnLevel = this.lastLevel.index + 1;
        }
        r.renderer = this.renderer.kind;
        var levelsOk = r.levels.every(function (l) { return l.missing.length === 0 && l.wrongSize.length === 0; });
        r.ok = r.errors.length === 0 && r.functionErrors.length === 0 && levelsOk && r.includes.every(function (i) { return i.ok; });
        var pre = document.createElement('pre');
        pre.id = 'quilloViewerReport';
        pre.style.display = 'none';
        pre.textContent = JSON.stringify(r);
        document.body.appendChild(pre);
        document.title = r.ok ? 'quilloViewer:ok' : 'quilloViewer:error';
        // The check is over: a tour that plays on draws every frame, so a page that waits for
        // the browser to go idle before it is read (a headless dump) would wait for ever.
        this.resumeAutoPlay = false;
        if (this.playing) this.setPlaying(false);
    };

    window.quilloViewer = {
        viewers: [],
        // Pure helpers, reachable for the project's tests.
        internals: { safeLink: safeLink, fileUrl: fileUrl, expandName: expandName, faceDirection: faceDirection, parseSkin: parseSkin,
            sceneOfLink: sceneOfLink },
        insert: function (elementId, paramUrl, options) {
            var el = document.getElementById(elementId);
            if (!el) throw new Error('quilloViewer: no element ' + elementId);
            var v = new Viewer(el, paramUrl, options);
            this.viewers.push(v.api);
            return v.api;
        }
    };
})();
