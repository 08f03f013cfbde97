/*
 * quilloViewer: the web viewer that Quillmere's interactive export copies beside its page.
 *
 * Plain JavaScript without a build step or outside library. The page calls
 *   quilloViewer.insert(elementId, parameterFileUrl, options)
 * The viewer reads the parameter file (".js": a script that assigns QuillmereViewerParams; ".json":
 * the same text fetched and parsed), then its includes (skin, gallery), then shows the tile set of
 * the node: flat images as a zoomable plane, spherical and cylindrical levels and cube faces as a
 * perspective view. Drawing uses WebGL when the browser offers it and a 2D canvas otherwise; both
 * draw the same textured triangles, which the viewer computes for the current view.
 *
 * The page's location hash can ask for a self-check: "#check=all" loads every tile of every level,
 * "drag=dx,dy" drags the view once everything has settled (after a wheel turn of "wheel=deltaY"),
 * and puts it back. The result is written as JSON into
 * <pre id="quilloViewerReport"> and the page title becomes "quilloViewer:ok" or "quilloViewer:error".
 */
(function () {
    'use strict';

    var PREFIX = 'QuillmereViewerParams = ';
    var DEG = Math.PI / 180;
    // Largest angle one drawn triangle may span, so a triangle that touches the screen never has
    // a corner behind the camera.
    var MAX_STEP_DEG = 8;
    // The report is written at the latest this long after the last file arrived.
    var SETTLE_TIMEOUT_MS = 15000;

    function clamp(v, lo, hi) { return v < lo ? lo : (v > hi ? hi : v); }
    function num(v, fallback) { var n = Number(v); return isFinite(n) && v !== null && v !== '' ? n : fallback; }

    function resolveUrl(src, base) {
        try { return new URL(src, base).href; } catch (e) { return src; }
    }

    function hashOptions() {
        var out = {};
        var h = (window.location.hash || '').replace(/^#/, '');
        h.split('&').forEach(function (part) {
            if (!part) return;
            var eq = part.indexOf('=');
            out[eq < 0 ? part : part.slice(0, eq)] = eq < 0 ? '' : decodeURIComponent(part.slice(eq + 1));
        });
        return out;
    }

    // ---- loading the viewer files ----------------------------------------------------------

    // Script variant: every file assigns the same global, so files load one after another.
    var scriptQueue = Promise.resolve();
    function loadScriptFile(url) {
        var run = scriptQueue.then(function () {
            return new Promise(function (resolve, reject) {
                var syntaxError = null;
                function onError(ev) {
                    if (ev && ev.filename && ev.filename.split('#')[0] === url.split('#')[0]) {
                        syntaxError = (ev.message || 'script error') + ' (' + url + ':' + ev.lineno + ')';
                    }
                }
                window.addEventListener('error', onError);
                window.QuillmereViewerParams = undefined;
                var el = document.createElement('script');
                el.src = url;
                el.onload = function () {
                    window.removeEventListener('error', onError);
                    var p = window.QuillmereViewerParams;
                    if (syntaxError) reject(new Error(syntaxError));
                    else if (!p || typeof p !== 'object' || !p.quillmereViewer) reject(new Error('no viewer parameters in ' + url));
                    else resolve(p.quillmereViewer);
                };
                el.onerror = function () {
                    window.removeEventListener('error', onError);
                    reject(new Error('cannot load ' + url));
                };
                document.head.appendChild(el);
            });
        });
        scriptQueue = run.catch(function () {});
        return run;
    }

    function loadJsonFile(url) {
        return new Promise(function (resolve, reject) {
            var xhr = new XMLHttpRequest();
            xhr.open('GET', url);
            xhr.responseType = 'text';
            xhr.onload = function () {
                if (xhr.status !== 0 && (xhr.status < 200 || xhr.status >= 300)) {
                    reject(new Error('HTTP ' + xhr.status + ' for ' + url));
                    return;
                }
                var text = xhr.responseText || '';
                if (text.indexOf(PREFIX) !== 0) { reject(new Error('no viewer parameters in ' + url)); return; }
                try {
                    var data = JSON.parse(text.slice(PREFIX.length));
                    if (!data || !data.quillmereViewer) throw new Error('no member quillmereViewer');
                    resolve(data.quillmereViewer);
                } catch (e) {
                    reject(new Error(e.message + ' in ' + url));
                }
            };
            xhr.onerror = function () { reject(new Error('cannot load ' + url)); };
            xhr.send();
        });
    }

    // Function values: real functions in the script variant, source text in the data variant.
    // Text is compiled to check it, never run.
    function checkFunctions(value, path, errors) {
        if (typeof value === 'string') {
            if (value.indexOf('function(') === 0 || value.indexOf('function (') === 0) {
                try { new Function('return (' + value + ')'); } catch (e) { errors.push(path + ': ' + e.message); }
            }
        } else if (Array.isArray(value)) {
            value.forEach(function (v, i) { checkFunctions(v, path + '[' + i + ']', errors); });
        } else if (value && typeof value === 'object') {
            Object.keys(value).forEach(function (k) { checkFunctions(value[k], path + '.' + k, errors); });
        }
    }

    function loadImage(url) {
        return new Promise(function (resolve) {
            var img = new Image();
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
            var b = bitmaps[i];
            var level = {
                index: i, width: num(b.width, 0), height: num(b.height, 0), tilesize: num(b.tilesize, 512),
                src: {}, tiles: {}
            };
            if (this.cube) {
                for (var f = 0; f < FACES.length; f++)
                    if (b[FACES[f]] && b[FACES[f]].src) level.src[FACES[f]] = resolveUrl(String(b[FACES[f]].src), baseUrl);
            } else if (b.src) {
                level.src.flat = resolveUrl(String(b.src), baseUrl);
            }
            level.cols = Math.ceil(level.width / level.tilesize);
            level.rows = Math.ceil(level.height / level.tilesize);
            this.levels.push(level);
        }
        this.preview = image.preview && image.preview.src ? resolveUrl(String(image.preview.src), baseUrl) : null;
    }

    TileSet.prototype.surfaces = function () { return this.cube ? FACES : ['flat']; };

    TileSet.prototype.tileUrl = function (level, surface, row, col) {
        var pattern = level.src[surface];
        return pattern ? expandName(pattern, row, col, this.base) : null;
    };

    // Direction of position (x, y) in pixels of a flat level (spherical or cylindrical).
    TileSet.prototype.flatDirection = function (level, x, y) {
        var c = this.camera;
        var pan = (c.minpan + (x / level.width) * (c.maxpan - c.minpan)) * DEG;
        var tilt;
        if (this.projection === 'cylindrical') {
            var t0 = Math.tan(clamp(c.mintilt, -89.9, 89.9) * DEG), t1 = Math.tan(clamp(c.maxtilt, -89.9, 89.9) * DEG);
            tilt = Math.atan(t0 + (y / level.height) * (t1 - t0));
        } else {
            tilt = (c.mintilt + (y / level.height) * (c.maxtilt - c.mintilt)) * DEG;
        }
        return [Math.sin(pan) * Math.cos(tilt), Math.sin(tilt), Math.cos(pan) * Math.cos(tilt)];
    };

    // ---- the view ------------------------------------------------------------------------------

    function View(tiles, node) {
        this.tiles = tiles;
        var c = tiles.camera;
        this.planar = tiles.projection === 'planar';
        this.panSpan = c.maxpan - c.minpan;
        this.full360 = this.panSpan >= 359.99;
        var v = node.view || {};
        this.pan = num(v.pan, c.minpan + this.panSpan / 2);
        this.tilt = num(v.tilt, 0);
        this.hfov = num(v.hfov, 90);
        // The flat plane: centre in level-1 pixels and screen pixels per level-1 pixel.
        this.cx = 0; this.cy = 0; this.zoom = 0;
    }

    View.prototype.limit = function (width, height) {
        var c = this.tiles.camera;
        if (this.planar) {
            var first = this.tiles.levels[0];
            if (!first) return;
            var fit = Math.min(width / first.width, height / first.height);
            if (!(this.zoom > 0)) { this.zoom = fit; this.cx = first.width / 2; this.cy = first.height / 2; }
            this.zoom = clamp(this.zoom, fit, Math.max(fit, 4));
            var halfW = width / 2 / this.zoom, halfH = height / 2 / this.zoom;
            this.cx = first.width <= 2 * halfW ? first.width / 2 : clamp(this.cx, halfW, first.width - halfW);
            this.cy = first.height <= 2 * halfH ? first.height / 2 : clamp(this.cy, halfH, first.height - halfH);
            return;
        }
        var aspect = height / width;
        var tiltSpan = c.maxtilt - c.mintilt;
        var maxH = c.maxhfov;
        if (!this.full360) maxH = Math.min(maxH, this.panSpan);
        // The vertical field of view must fit the tilt range.
        var vMax = 2 * Math.atan(Math.tan(Math.min(tiltSpan, 179) * DEG / 2)) / DEG;
        var hForV = 2 * Math.atan(Math.tan(vMax * DEG / 2) / aspect) / DEG;
        maxH = Math.min(maxH, hForV);
        this.hfov = clamp(this.hfov, Math.min(c.minhfov, maxH), maxH);
        var vfov = 2 * Math.atan(Math.tan(this.hfov * DEG / 2) * aspect) / DEG;
        this.tilt = clamp(this.tilt, c.mintilt + vfov / 2, c.maxtilt - vfov / 2);
        if (this.full360) {
            this.pan = ((this.pan % 360) + 360) % 360;
        } else {
            this.pan = clamp(this.pan, c.minpan + this.hfov / 2, c.maxpan - this.hfov / 2);
        }
    };

    // Screen position of a direction, or null behind the camera.
    View.prototype.projector = function (width, height) {
        var p = this.pan * DEG, t = this.tilt * DEG;
        var cp = Math.cos(p), sp = Math.sin(p), ct = Math.cos(t), st = Math.sin(t);
        var f = (width / 2) / Math.tan(this.hfov * DEG / 2);
        return function (d) {
            var x1 = d[0] * cp - d[2] * sp, z1 = d[0] * sp + d[2] * cp;
            var y2 = d[1] * ct - z1 * st, z2 = d[1] * st + z1 * ct;
            var len = Math.sqrt(x1 * x1 + y2 * y2 + z2 * z2);
            if (z2 <= 0.05 * len) return null;
            return [width / 2 + f * x1 / z2, height / 2 + f * y2 / z2];
        };
    };

    // The level to draw: the smallest whose detail is at least the screen's.
    View.prototype.chooseLevel = function (width) {
        var levels = this.tiles.levels;
        if (!levels.length) return null;
        var need;
        if (this.planar) need = levels[0].width * this.zoom;
        else if (this.tiles.cube) need = width * 90 / this.hfov;
        else need = width * this.panSpan / this.hfov;
        for (var i = levels.length - 1; i >= 0; i--) if (levels[i].width >= need) return levels[i];
        return levels[0];
    };

    // ---- drawing ---------------------------------------------------------------------------------

    // A textured triangle list for one image: screen positions and image pixel positions.
    function Batch(image) { this.image = image; this.pos = []; this.tex = []; }

    function Canvas2dRenderer(canvas) {
        this.kind = '2d';
        this.ctx = canvas.getContext('2d');
    }
    Canvas2dRenderer.prototype.begin = function (w, h, background) {
        var g = this.ctx;
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.fillStyle = background;
        g.fillRect(0, 0, w, h);
    };
    // Each triangle is drawn with the affine map that takes its image corners to its screen
    // corners, clipped to the triangle grown by half a pixel so neighbours leave no seams.
    Canvas2dRenderer.prototype.draw = function (batch) {
        var g = this.ctx, p = batch.pos, t = batch.tex;
        for (var i = 0; i + 5 < p.length; i += 6) {
            var x0 = p[i], y0 = p[i + 1], x1 = p[i + 2], y1 = p[i + 3], x2 = p[i + 4], y2 = p[i + 5];
            var u0 = t[i], v0 = t[i + 1], u1 = t[i + 2], v1 = t[i + 3], u2 = t[i + 4], v2 = t[i + 5];
            var det = (u1 - u0) * (v2 - v0) - (u2 - u0) * (v1 - v0);
            if (Math.abs(det) < 1e-9) continue;
            var a = ((x1 - x0) * (v2 - v0) - (x2 - x0) * (v1 - v0)) / det;
            var b = ((y1 - y0) * (v2 - v0) - (y2 - y0) * (v1 - v0)) / det;
            var c = ((x2 - x0) * (u1 - u0) - (x1 - x0) * (u2 - u0)) / det;
            var d = ((y2 - y0) * (u1 - u0) - (y1 - y0) * (u2 - u0)) / det;
            var e = x0 - a * u0 - c * v0, f = y0 - b * u0 - d * v0;
            var mx = (x0 + x1 + x2) / 3, my = (y0 + y1 + y2) / 3;
            g.save();
            g.beginPath();
            g.moveTo(x0 + Math.sign(x0 - mx) * 0.5, y0 + Math.sign(y0 - my) * 0.5);
            g.lineTo(x1 + Math.sign(x1 - mx) * 0.5, y1 + Math.sign(y1 - my) * 0.5);
            g.lineTo(x2 + Math.sign(x2 - mx) * 0.5, y2 + Math.sign(y2 - my) * 0.5);
            g.closePath();
            g.clip();
            g.setTransform(a, b, c, d, e, f);
            g.drawImage(batch.image, 0, 0);
            g.restore();
        }
    };
    Canvas2dRenderer.prototype.overlay = function () { return this.ctx; };

    function WebGLRenderer(canvas, overlayCanvas) {
        this.kind = 'webgl';
        var gl = canvas.getContext('webgl', { alpha: false, antialias: false, preserveDrawingBuffer: true });
        if (!gl) throw new Error('no WebGL');
        this.gl = gl;
        this.overlayCtx = overlayCanvas.getContext('2d');
        function shader(type, src) {
            var s = gl.createShader(type);
            gl.shaderSource(s, src);
            gl.compileShader(s);
            if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
            return s;
        }
        var prog = gl.createProgram();
        gl.attachShader(prog, shader(gl.VERTEX_SHADER,
            'attribute vec2 pos; attribute vec2 tex; uniform vec2 screen; varying vec2 vt;' +
            'void main(){ vt = tex; gl_Position = vec4(pos.x / screen.x * 2.0 - 1.0, 1.0 - pos.y / screen.y * 2.0, 0.0, 1.0); }'));
        gl.attachShader(prog, shader(gl.FRAGMENT_SHADER,
            'precision mediump float; uniform sampler2D img; varying vec2 vt;' +
            'void main(){ gl_FragColor = vec4(texture2D(img, vt).rgb, 1.0); }'));
        gl.linkProgram(prog);
        if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error('WebGL program does not link');
        gl.useProgram(prog);
        this.locPos = gl.getAttribLocation(prog, 'pos');
        this.locTex = gl.getAttribLocation(prog, 'tex');
        this.locScreen = gl.getUniformLocation(prog, 'screen');
        this.posBuffer = gl.createBuffer();
        this.texBuffer = gl.createBuffer();
        this.textures = new Map();
    }
    WebGLRenderer.prototype.begin = function (w, h, background) {
        var gl = this.gl;
        gl.viewport(0, 0, w, h);
        var m = /^#([0-9a-f]{6})$/i.exec(background);
        var rgb = m ? parseInt(m[1], 16) : 0;
        gl.clearColor((rgb >> 16 & 255) / 255, (rgb >> 8 & 255) / 255, (rgb & 255) / 255, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        gl.uniform2f(this.locScreen, w, h);
        this.overlayCtx.setTransform(1, 0, 0, 1, 0, 0);
        this.overlayCtx.clearRect(0, 0, w, h);
    };
    WebGLRenderer.prototype.texture = function (image) {
        var gl = this.gl;
        var t = this.textures.get(image);
        if (t) return t;
        t = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, t);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, gl.RGB, gl.UNSIGNED_BYTE, image);
        this.textures.set(image, t);
        return t;
    };
    WebGLRenderer.prototype.draw = function (batch) {
        var gl = this.gl, img = batch.image;
        var tex = new Float32Array(batch.tex.length);
        for (var i = 0; i < tex.length; i += 2) {
            tex[i] = batch.tex[i] / img.naturalWidth;
            tex[i + 1] = batch.tex[i + 1] / img.naturalHeight;
        }
        gl.bindTexture(gl.TEXTURE_2D, this.texture(img));
        gl.bindBuffer(gl.ARRAY_BUFFER, this.posBuffer);
        gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(batch.pos), gl.STREAM_DRAW);
        gl.enableVertexAttribArray(this.locPos);
        gl.vertexAttribPointer(this.locPos, 2, gl.FLOAT, false, 0, 0);
        gl.bindBuffer(gl.ARRAY_BUFFER, this.texBuffer);
        gl.bufferData(gl.ARRAY_BUFFER, tex, gl.STREAM_DRAW);
        gl.enableVertexAttribArray(this.locTex);
        gl.vertexAttribPointer(this.locTex, 2, gl.FLOAT, false, 0, 0);
        gl.drawArrays(gl.TRIANGLES, 0, batch.pos.length / 2);
    };
    WebGLRenderer.prototype.overlay = function () { return this.overlayCtx; };

    // ---- the viewer ------------------------------------------------------------------------------

    function Viewer(container, paramUrl, options) {
        this.container = container;
        this.paramUrl = resolveUrl(paramUrl, window.location.href);
        this.options = options || {};
        this.hash = hashOptions();
        this.report = {
            ok: false, variant: /\.json(\?|#|$)/i.test(paramUrl) ? 'json' : 'js', version: null, projection: null,
            renderer: null, levels: [], preview: null, thumbnail: null, includes: [], hotspots: [],
            functionErrors: [], errors: []
        };
        this.images = new Map(); // url -> {img, state}
        this.pending = 0;
        this.background = '#000000';
        this.hotspots = [];
        this.start();
    }

    Viewer.prototype.error = function (text) {
        this.report.errors.push(String(text));
        if (window.console) console.error('quilloViewer: ' + text);
    };

    Viewer.prototype.loadViewerFile = function (url) {
        return this.report.variant === 'json' ? loadJsonFile(url) : loadScriptFile(url);
    };

    Viewer.prototype.start = function () {
        var self = this;
        var c = this.container;
        c.style.overflow = 'hidden';
        if (getComputedStyle(c).position === 'static') c.style.position = 'relative';
        this.canvas = document.createElement('canvas');
        this.canvas.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;touch-action:none;cursor:grab;';
        c.appendChild(this.canvas);
        this.overlayCanvas = document.createElement('canvas');
        this.overlayCanvas.style.cssText = 'position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none;';
        try {
            if (this.hash.renderer === '2d') throw new Error('2D asked for');
            this.renderer = new WebGLRenderer(this.canvas, this.overlayCanvas);
            c.appendChild(this.overlayCanvas);
        } catch (e) {
            // A fresh canvas: one that refused WebGL may still give a 2D context, but not always.
            c.removeChild(this.canvas);
            var plain = document.createElement('canvas');
            plain.style.cssText = this.canvas.style.cssText;
            this.canvas = plain;
            c.appendChild(plain);
            this.renderer = new Canvas2dRenderer(plain);
        }
        this.report.renderer = this.renderer.kind;
        this.noteProgress();

        this.loadViewerFile(this.paramUrl).then(function (root) {
            self.root = root;
            return self.setUp(root);
        }).catch(function (e) {
            self.error(e.message || e);
            self.finish('failed');
        });
    };

    Viewer.prototype.setUp = function (root) {
        var self = this;
        var version = root.version;
        this.report.version = version === undefined ? null : version;
        if (!(parseFloat(version) >= 4)) this.error('unsupported version ' + version);
        checkFunctions(root, 'parameters', this.report.functionErrors);
        // Older files carry the node's members at the root.
        var node = root.node || root;
        this.node = node;
        if (!node.image) throw new Error('the panorama has no tile set ("image")');
        var cam = node.camera || {};
        var camera = {
            minpan: num(cam.minpan, 0), maxpan: Math.min(num(cam.maxpan, 360), 360),
            mintilt: Math.max(num(cam.mintilt, -90), -90), maxtilt: Math.min(num(cam.maxtilt, 90), 90),
            minhfov: num(cam.minhfov, 5), maxhfov: num(cam.maxhfov, 140)
        };
        this.tiles = new TileSet(node.image, this.paramUrl, camera);
        this.report.projection = this.tiles.projection;
        this.view = new View(this.tiles, node);
        this.interactionSetUp();

        var includes = Array.isArray(root.include) ? root.include : [];
        var chain = Promise.resolve();
        includes.forEach(function (inc, i) {
            var src = inc && inc.src ? resolveUrl(String(inc.src), self.paramUrl) : null;
            chain = chain.then(function () {
                if (!src) { self.report.includes.push({ src: null, ok: false, error: 'no src' }); return; }
                return self.loadViewerFile(src).then(function (data) {
                    self.report.includes.push({ src: inc.src, ok: true, error: null });
                    checkFunctions(data, 'include' + i, self.report.functionErrors);
                    self.useInclude(data, src);
                }, function (e) {
                    self.report.includes.push({ src: inc.src, ok: false, error: e.message });
                    self.error(e.message);
                });
            });
        });
        if (root.logo && root.logo.src) this.checkImage(resolveUrl(String(root.logo.src), this.paramUrl), 'logo');
        this.setUpHotspots(node);
        this.checkThumbnail();
        if (this.tiles.preview) {
            this.pending++;
            loadImage(this.tiles.preview).then(function (img) {
                self.pending--;
                self.previewImage = img;
                self.report.preview = !!img;
                if (!img) self.error('preview missing: ' + self.tiles.preview);
                self.requestDraw();
            });
        }
        if (this.hash.check === 'all') this.checkAllTiles();
        window.addEventListener('resize', function () { self.requestDraw(); });
        return chain.then(function () {
            self.setUpDone = true;
            self.requestDraw();
        });
    };

    Viewer.prototype.useInclude = function (data, src) {
        var self = this;
        if (data.settings && typeof data.settings.backgroundcolor === 'string') this.background = data.settings.backgroundcolor;
        if (Array.isArray(data.gallery)) {
            data.gallery.forEach(function (entry) {
                if (entry && entry.thumbnail) self.checkImage(resolveUrl(String(entry.thumbnail), src), 'gallery thumbnail');
            });
        }
    };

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

    Viewer.prototype.setUpHotspots = function (node) {
        var self = this;
        var list = Array.isArray(node.hotspot) ? node.hotspot : [];
        list.forEach(function (h) {
            if (!h || typeof h.position !== 'string') return;
            var parts = h.position.split(',');
            var a = parseFloat(parts[0]), b = parseFloat(parts[1]);
            if (!isFinite(a) || !isFinite(b)) return;
            var opacity = String(h.opacity || '1;1').split(';');
            var spot = {
                data: h, unit: h.unit === 'norm' ? 'norm' : 'deg', a: a, b: b, img: null,
                opacity: num(opacity[0], 1), hoverOpacity: num(opacity[1], num(opacity[0], 1)), screen: null
            };
            self.hotspots.push(spot);
            if (h.bitmap) {
                var url = resolveUrl(String(h.bitmap), self.paramUrl);
                var entry = { src: String(h.bitmap), ok: null };
                self.report.hotspots.push(entry);
                self.pending++;
                loadImage(url).then(function (img) {
                    self.pending--;
                    spot.img = img;
                    entry.ok = !!img;
                    if (!img) self.error('hotspot image missing: ' + url);
                    self.requestDraw();
                });
            }
        });
    };

    // Every tile of every level, with the size it must have.
    Viewer.prototype.checkAllTiles = function () {
        var self = this, ts = this.tiles;
        ts.levels.forEach(function (level) {
            var entry = {
                width: level.width, height: level.height, tilesize: level.tilesize, expected: 0, loaded: 0,
                missing: [], wrongSize: []
            };
            self.report.levels.push(entry);
            ts.surfaces().forEach(function (surface) {
                for (var r = 0; r < level.rows; r++) {
                    for (var col = 0; col < level.cols; col++) {
                        var url = ts.tileUrl(level, surface, r, col);
                        if (!url) continue;
                        entry.expected++;
                        var w = Math.min(level.tilesize, level.width - col * level.tilesize);
                        var h = Math.min(level.tilesize, level.height - r * level.tilesize);
                        self.pending++;
                        (function (url, w, h) {
                            loadImage(url).then(function (img) {
                                self.pending--;
                                var name = url.slice(url.lastIndexOf('/', url.lastIndexOf('/') - 1) + 1);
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

    // The tile image, loading it on first use; null until it has loaded.
    Viewer.prototype.tileImage = function (url) {
        var self = this;
        var e = this.images.get(url);
        if (e) return e.img;
        e = { img: null, failed: false };
        this.images.set(url, e);
        this.pending++;
        loadImage(url).then(function (img) {
            self.pending--;
            e.img = img;
            e.failed = !img;
            self.requestDraw();
        });
        return null;
    };

    // Triangles of a grid over one rectangle of a surface: (u, v) in 0..1 over the rectangle,
    // image pixel positions for the texture.
    function gridBatch(image, steps, point, texOf) {
        var batch = new Batch(image);
        var pts = [], texs = [];
        for (var j = 0; j <= steps; j++) {
            for (var i = 0; i <= steps; i++) {
                pts.push(point(i / steps, j / steps));
                texs.push(texOf(i / steps, j / steps));
            }
        }
        var n = steps + 1;
        function push(a, b, c) {
            if (!pts[a] || !pts[b] || !pts[c]) return;
            batch.pos.push(pts[a][0], pts[a][1], pts[b][0], pts[b][1], pts[c][0], pts[c][1]);
            batch.tex.push(texs[a][0], texs[a][1], texs[b][0], texs[b][1], texs[c][0], texs[c][1]);
        }
        for (var y = 0; y < steps; y++) {
            for (var x = 0; x < steps; x++) {
                var k = y * n + x;
                push(k, k + 1, k + n);
                push(k + 1, k + n + 1, k + n);
            }
        }
        return batch;
    }

    function onScreen(batch, w, h) {
        var p = batch.pos;
        for (var i = 0; i + 5 < p.length; i += 6) {
            var minX = Math.min(p[i], p[i + 2], p[i + 4]), maxX = Math.max(p[i], p[i + 2], p[i + 4]);
            var minY = Math.min(p[i + 1], p[i + 3], p[i + 5]), maxY = Math.max(p[i + 1], p[i + 3], p[i + 5]);
            if (maxX >= 0 && minX <= w && maxY >= 0 && minY <= h) return true;
        }
        return false;
    }

    // The batches of one level (or the preview when level is null) for the current view.
    Viewer.prototype.levelBatches = function (level, w, h, useImage) {
        var ts = this.tiles, view = this.view, out = [];
        var project = view.projector(w, h);
        var planarPoint = function (x, y) {
            return [w / 2 + (x - view.cx) * view.zoom, h / 2 + (y - view.cy) * view.zoom];
        };
        var first = ts.levels[0];
        if (!level) {
            var img = this.previewImage;
            if (!img) return out;
            if (ts.cube) {
                var cell = img.naturalHeight;
                FACES.forEach(function (face) {
                    var x0 = STRIP_CELL[face] * cell;
                    out.push(gridBatch(img, 12, function (u, v) { return project(faceDirection(face, u, v)); },
                        function (u, v) { return [x0 + u * cell, v * cell]; }));
                });
            } else if (view.planar) {
                out.push(gridBatch(img, 1, function (u, v) { return planarPoint(u * first.width, v * first.height); },
                    function (u, v) { return [u * img.naturalWidth, v * img.naturalHeight]; }));
            } else {
                var sx = Math.max(2, Math.ceil(view.panSpan / MAX_STEP_DEG));
                var pseudo = { width: 1, height: 1 };
                var full = gridBatch(img, Math.max(sx, 24), function (u, v) { return project(ts.flatDirection(pseudo, u, v)); },
                    function (u, v) { return [u * img.naturalWidth, v * img.naturalHeight]; });
                out.push(full);
            }
            return out.filter(function (b) { return onScreen(b, w, h); });
        }
        var size = level.tilesize;
        ts.surfaces().forEach(function (surface) {
            for (var r = 0; r < level.rows; r++) {
                for (var c = 0; c < level.cols; c++) {
                    var x0 = c * size, y0 = r * size;
                    var tw = Math.min(size, level.width - x0), th = Math.min(size, level.height - y0);
                    var point, steps;
                    if (view.planar) {
                        var scale = first.width / level.width;
                        steps = 1;
                        point = function (u, v) { return planarPoint((x0 + u * tw) * scale, (y0 + v * th) * scale); };
                    } else if (ts.cube) {
                        steps = Math.max(1, Math.ceil(90 * tw / level.width / MAX_STEP_DEG));
                        point = function (u, v) {
                            return project(faceDirection(surface, (x0 + u * tw) / level.width, (y0 + v * th) / level.height));
                        };
                    } else {
                        steps = Math.max(1, Math.ceil(view.panSpan * tw / level.width / MAX_STEP_DEG));
                        point = function (u, v) { return project(ts.flatDirection(level, x0 + u * tw, y0 + v * th)); };
                    }
                    var probe = gridBatch(null, steps, point, function (u, v) { return [u * tw, v * th]; });
                    if (!onScreen(probe, w, h)) continue;
                    var url = ts.tileUrl(level, surface, r, c);
                    var image = url ? useImage(url) : null;
                    if (!image) continue;
                    probe.image = image;
                    out.push(probe);
                }
            }
        });
        return out;
    };

    Viewer.prototype.requestDraw = function () {
        var self = this;
        if (this.drawQueued) return;
        this.drawQueued = true;
        (window.requestAnimationFrame || setTimeout)(function () {
            self.drawQueued = false;
            self.draw();
        });
    };

    Viewer.prototype.draw = function () {
        if (!this.tiles) return;
        var ratio = window.devicePixelRatio || 1;
        var w = Math.max(1, Math.round(this.container.clientWidth * ratio));
        var h = Math.max(1, Math.round(this.container.clientHeight * ratio));
        [this.canvas, this.overlayCanvas].forEach(function (c) {
            if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
        });
        this.view.limit(w, h);
        var self = this;
        var level = this.view.chooseLevel(w);
        this.renderer.begin(w, h, this.background);
        // The preview first, so something shows while tiles load; then the chosen level, where
        // its tiles have arrived.
        this.levelBatches(null, w, h).forEach(function (b) { self.renderer.draw(b); });
        var missing = 0;
        if (level) {
            this.levelBatches(level, w, h, function (url) {
                var img = self.tileImage(url);
                if (!img && !self.images.get(url).failed) missing++;
                return img;
            }).forEach(function (b) { self.renderer.draw(b); });
        }
        this.drawHotspots(w, h);
        this.lastLevel = level;
        this.levelComplete = missing === 0;
        this.maybeFinish();
    };

    Viewer.prototype.hotspotDirection = function (spot) {
        var c = this.tiles.camera;
        if (spot.unit === 'norm') {
            if (this.view.planar) return null;
            return this.tiles.flatDirection({ width: 1, height: 1 }, spot.a, spot.b);
        }
        var p = spot.a * DEG, t = spot.b * DEG;
        return [Math.sin(p) * Math.cos(t), Math.sin(t), Math.cos(p) * Math.cos(t)];
    };

    Viewer.prototype.drawHotspots = function (w, h) {
        var g = this.renderer.overlay();
        var view = this.view, project = view.projector(w, h), first = this.tiles.levels[0];
        var self = this;
        this.hotspots.forEach(function (spot) {
            var s;
            if (view.planar && spot.unit === 'norm' && first) {
                s = [w / 2 + (spot.a * first.width - view.cx) * view.zoom, h / 2 + (spot.b * first.height - view.cy) * view.zoom];
            } else {
                var d = self.hotspotDirection(spot);
                s = d ? project(d) : null;
            }
            spot.screen = s;
            if (!s) return;
            g.save();
            g.globalAlpha = spot === self.hover ? spot.hoverOpacity : spot.opacity;
            if (spot.img) {
                g.drawImage(spot.img, s[0] - spot.img.naturalWidth / 2, s[1] - spot.img.naturalHeight / 2);
            } else {
                g.beginPath();
                g.arc(s[0], s[1], 10, 0, 2 * Math.PI);
                g.fillStyle = 'rgba(255,160,64,0.8)';
                g.fill();
                g.strokeStyle = '#ffff00';
                g.lineWidth = 2;
                g.stroke();
            }
            var label = spot.data.textbox && spot.data.textbox.text;
            if (label) {
                g.font = '12px Arial, Helvetica, sans-serif';
                g.fillStyle = '#ffffff';
                g.textAlign = 'center';
                g.fillText(String(label), s[0], s[1] - 18);
            }
            g.restore();
        });
    };

    Viewer.prototype.hotspotAt = function (x, y) {
        for (var i = this.hotspots.length - 1; i >= 0; i--) {
            var s = this.hotspots[i], p = s.screen;
            if (!p) continue;
            var rw = s.img ? s.img.naturalWidth / 2 : 12, rh = s.img ? s.img.naturalHeight / 2 : 12;
            if (Math.abs(x - p[0]) <= rw && Math.abs(y - p[1]) <= rh) return s;
        }
        return null;
    };

    Viewer.prototype.openHotspot = function (spot) {
        var h = spot.data;
        if (h.hsinfo && h.hsinfo.text !== undefined) { this.showMessage(String(h.hsinfo.text)); return; }
        var href = h.href ? String(h.href) : '';
        if (href && href.indexOf('javascript:') !== 0) window.open(href, h.target ? String(h.target) : '_self');
    };

    Viewer.prototype.showMessage = function (html) {
        if (this.message) { this.container.removeChild(this.message); this.message = null; return; }
        var box = document.createElement('div');
        box.style.cssText = 'position:absolute;left:10%;top:10%;max-width:80%;padding:10px;color:#fff;' +
            'background:rgba(0,0,0,0.66);font-family:Arial,Helvetica,sans-serif;font-size:15px;text-align:left;';
        box.innerHTML = html; // the author's own info text, HTML by design
        var self = this;
        box.addEventListener('click', function () { self.showMessage(''); });
        this.container.appendChild(box);
        this.message = box;
    };

    // ---- interaction -----------------------------------------------------------------------------

    Viewer.prototype.interactionSetUp = function () {
        var self = this, canvas = this.canvas, drag = null;
        function local(ev) {
            var r = canvas.getBoundingClientRect(), ratio = window.devicePixelRatio || 1;
            return [(ev.clientX - r.left) * ratio, (ev.clientY - r.top) * ratio];
        }
        canvas.addEventListener('pointerdown', function (ev) {
            var p = local(ev);
            drag = { x: p[0], y: p[1], moved: false, pan: self.view.pan, tilt: self.view.tilt, cx: self.view.cx, cy: self.view.cy };
            if (canvas.setPointerCapture && ev.pointerId !== undefined) {
                try { canvas.setPointerCapture(ev.pointerId); } catch (e) { /* synthetic events have no capture */ }
            }
            canvas.style.cursor = 'grabbing';
        });
        canvas.addEventListener('pointermove', function (ev) {
            var p = local(ev);
            if (!drag) {
                var over = self.hotspotAt(p[0], p[1]);
                if (over !== self.hover) { self.hover = over; canvas.style.cursor = over ? 'pointer' : 'grab'; self.requestDraw(); }
                return;
            }
            var dx = p[0] - drag.x, dy = p[1] - drag.y;
            if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
            var v = self.view;
            if (v.planar) {
                v.cx = drag.cx - dx / v.zoom;
                v.cy = drag.cy - dy / v.zoom;
            } else {
                // The image follows the pointer: degrees per pixel at the centre of the view.
                var degPerPx = v.hfov / canvas.width;
                v.pan = drag.pan - dx * degPerPx;
                v.tilt = drag.tilt - dy * degPerPx;
            }
            self.requestDraw();
        });
        function end(ev) {
            if (!drag) return;
            var p = local(ev);
            if (!drag.moved) {
                var spot = self.hotspotAt(p[0], p[1]);
                if (spot) self.openHotspot(spot);
            }
            drag = null;
            canvas.style.cursor = 'grab';
        }
        canvas.addEventListener('pointerup', end);
        canvas.addEventListener('pointercancel', end);
        canvas.addEventListener('wheel', function (ev) {
            ev.preventDefault();
            var factor = Math.pow(1.0015, ev.deltaY);
            var v = self.view;
            if (v.planar) {
                var p = local(ev), w = canvas.width, h = canvas.height;
                var before = [v.cx + (p[0] - w / 2) / v.zoom, v.cy + (p[1] - h / 2) / v.zoom];
                v.zoom /= factor;
                v.limit(w, h);
                v.cx = before[0] - (p[0] - w / 2) / v.zoom;
                v.cy = before[1] - (p[1] - h / 2) / v.zoom;
            } else {
                v.hfov *= factor;
            }
            self.requestDraw();
        }, { passive: false });
    };

    // A drag through the canvas's own event handlers, as a user's would arrive.
    Viewer.prototype.simulateDrag = function (dx, dy) {
        var r = this.canvas.getBoundingClientRect();
        var x = r.left + r.width / 2, y = r.top + r.height / 2;
        var canvas = this.canvas;
        function fire(type, px, py) {
            canvas.dispatchEvent(new PointerEvent(type, { clientX: px, clientY: py, bubbles: true, pointerId: 1, isPrimary: true }));
        }
        fire('pointerdown', x, y);
        for (var i = 1; i <= 5; i++) fire('pointermove', x + dx * i / 5, y + dy * i / 5);
        fire('pointerup', x + dx, y + dy);
        this.draw();
    };

    Viewer.prototype.simulateWheel = function (deltaY) {
        var r = this.canvas.getBoundingClientRect();
        this.canvas.dispatchEvent(new WheelEvent('wheel', {
            clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, deltaY: deltaY, bubbles: true, cancelable: true
        }));
        this.draw();
    };

    // ---- report --------------------------------------------------------------------------------

    Viewer.prototype.noteProgress = function () {
        var self = this;
        if (this.finished) return;
        clearTimeout(this.settleTimer);
        this.settleTimer = setTimeout(function () {
            // A browser may hold animation frames back while its clock runs on: the draw that
            // would see the last tile may not have come yet, so draw once before giving up.
            if (self.setUpDone && self.pending === 0) self.draw();
            self.finish('timeout');
        }, SETTLE_TIMEOUT_MS);
    };

    Viewer.prototype.maybeFinish = function () {
        this.noteProgress();
        if (this.finished || !this.setUpDone || this.pending > 0 || !this.levelComplete) return;
        this.finish('settled');
    };

    Viewer.prototype.finish = function (why) {
        if (this.finished) return;
        this.finished = true;
        clearTimeout(this.settleTimer);
        var r = this.report;
        if (why === 'timeout') r.errors.push('nothing arrived for ' + SETTLE_TIMEOUT_MS + ' ms; ' + this.pending + ' files outstanding');
        if (this.view) {
            r.view = { pan: this.view.pan, tilt: this.view.tilt, hfov: this.view.hfov, zoom: this.view.zoom };
            if (this.lastLevel) r.drawnLevel = this.lastLevel.index + 1;
            var drag = this.hash.drag;
            if (drag) {
                // The check leaves the view as it found it, so a screenshot shows the initial view.
                var v = this.view, kept = { pan: v.pan, tilt: v.tilt, hfov: v.hfov, cx: v.cx, cy: v.cy, zoom: v.zoom };
                var d = drag.split(',').map(Number);
                if (this.hash.wheel) this.simulateWheel(Number(this.hash.wheel) || 0);
                r.afterWheel = { hfov: v.hfov, zoom: v.zoom };
                this.simulateDrag(d[0] || 0, d[1] || 0);
                r.afterDrag = { pan: v.pan, tilt: v.tilt, hfov: v.hfov, cx: v.cx, cy: v.cy };
                r.beforeDrag = { pan: kept.pan, tilt: kept.tilt, hfov: kept.hfov, cx: kept.cx, cy: kept.cy };
                for (var k in kept) v[k] = kept[k];
                this.draw();
            }
        }
        var levelsOk = r.levels.every(function (l) { return l.missing.length === 0 && l.wrongSize.length === 0; });
        r.ok = r.errors.length === 0 && r.functionErrors.length === 0 && levelsOk &&
            r.includes.every(function (i) { return i.ok; });
        var pre = document.createElement('pre');
        pre.id = 'quilloViewerReport';
        pre.style.display = 'none';
        pre.textContent = JSON.stringify(r);
        document.body.appendChild(pre);
        document.title = r.ok ? 'quilloViewer:ok' : 'quilloViewer:error';
    };

    window.quilloViewer = {
        viewers: [],
        insert: function (elementId, paramUrl, options) {
            var el = document.getElementById(elementId);
            if (!el) throw new Error('quilloViewer: no element ' + elementId);
            var v = new Viewer(el, paramUrl, options);
            this.viewers.push(v);
            return v;
        }
    };
})();
