// The browser tests' one face on the pages of other viewers (test-only, evaluated in the page):
// window.tv.scene(), .view() in the program's own angles (pan from the front face to the right,
// tilt growing downwards, horizontal field), .status() for the driver's settle, .aim(kind, i)
// turning the view to the i-th hotspot of that kind ("link" or "info") of the shown scene and
// giving the centre of its element, and .arrive(from) waiting for another scene, drawn.
(function () {
  'use strict';
  var kind = window.tvKind;
  var deg = function (r) { return r * 180 / Math.PI; };
  var pan = function (yawDeg) { return ((yawDeg % 360) + 360) % 360; };
  var frames = function (n) { return new Promise(function (r) { (function f(k) { if (!k) r(); else requestAnimationFrame(function () { f(k - 1); }); })(n); }); };
  var centre = function (el) {
    if (!el) return null;
    var b = el.getBoundingClientRect();
    return [b.left + b.width / 2, b.top + b.height / 2];
  };
  var until = function (test, ms) {
    return new Promise(function (resolve, reject) {
      var end = Date.now() + (ms || 45000);
      (function poll() {
        var v; try { v = test(); } catch (e) { v = null; }
        if (v) resolve(v); else if (Date.now() > end) reject(new Error('timed out')); else setTimeout(poll, 50);
      })();
    });
  };
  var a = {};
  if (kind === 'pannellum') {
    var P = function () { return window.tourViewer; };
    a.scene = function () { return P().getScene(); };
    a.view = function () { var v = P(); return { pan: pan(v.getYaw()), tilt: -v.getPitch(), hfov: v.getHfov() }; };
    a.drawn = function () { return !!P() && P().isLoaded(); };
    a.spots = function (k) { return (P().getConfig().hotSpots || []).filter(function (h) { return h.type === (k === 'link' ? 'scene' : 'info'); }); };
    a.look = function (h) { P().setPitch(h.pitch, false); P().setYaw(h.yaw, false); };
    a.turn = function (yawDeg, pitchDeg) { P().setPitch(pitchDeg, false); P().setYaw(yawDeg, false); };
    a.element = function (h) { return h.div; };
    a.fadeMs = function () { return P().getConfig().sceneFadeDuration || 0; };
  } else if (kind === 'marzipano') {
    var cur = function () { return scenes[window.currentScene]; };
    var stable = false;
    viewer.stage().addEventListener('renderComplete', function (s) { stable = s; });
    // A page that has drawn everything already renders no more until something changes: one more
    // frame tells whether it is complete.
    viewer.renderLoop().renderOnNextFrame();
    a.scene = function () { return window.currentScene; };
    a.view = function () {
      var v = cur().view, el = document.getElementById('pano');
      return { pan: pan(deg(v.yaw())), tilt: deg(v.pitch()), hfov: deg(2 * Math.atan(Math.tan(v.fov() / 2) * el.clientWidth / el.clientHeight)) };
    };
    a.drawn = function () { return stable && viewer.scene() === cur().scene; };
    a.spots = function (k) {
      var data = cur().data, n = data.linkHotspots.length;
      var list = cur().scene.hotspotContainer().listHotspots();
      var own = k === 'link' ? data.linkHotspots : data.infoHotspots;
      return own.map(function (h, i) { return { yaw: h.yaw, pitch: h.pitch, el: list[(k === 'link' ? 0 : n) + i].domElement() }; });
    };
    a.look = function (h) { cur().view.setParameters({ yaw: h.yaw, pitch: h.pitch }); stable = false; };
    // This viewer's pitch grows downwards.
    a.turn = function (yawDeg, pitchDeg) { a.look({ yaw: yawDeg * Math.PI / 180, pitch: -pitchDeg * Math.PI / 180 }); };
    a.element = function (h) { return h.el; };
    a.fadeMs = function () { return 1000; }; // the page's own transition
  } else if (kind === 'psv') {
    var T = function () { return window.tour; };
    a.scene = function () { return T().tourPlugin.getCurrentNode().id; };
    a.view = function () { var p = T().viewer.getPosition(); return { pan: pan(deg(p.yaw)), tilt: -deg(p.pitch), hfov: T().hfov() }; };
    a.drawn = function () { return T().drawn; };
    // The program's own form of this viewer has info markers; the krpano file shown in it has none.
    a.spots = function (k) { return k === 'link' ? T().links() : (T().infos ? T().infos() : []); };
    a.look = function (h) { T().viewer.rotate({ yaw: h.yaw, pitch: h.pitch }); };
    a.turn = function (yawDeg, pitchDeg) { a.look({ yaw: yawDeg * Math.PI / 180, pitch: pitchDeg * Math.PI / 180 }); };
    a.element = function (h) { return h.el(); };
    a.fadeMs = function () { return 500; }; // the test page's own transition
  }
  a.status = function () { return { ready: !!a.drawn(), moving: false }; };
  a.aim = function (k, i) {
    return until(function () { return a.drawn(); }).then(function () {
      var h = a.spots(k)[i];
      a.look(h);
      return frames(3).then(function () { window.tvAt = centre(a.element(h)); return window.tvAt; });
    });
  };
  // Turns to pan and tilt in the program's own angles, each viewer's documented convention apart:
  // yaw in (-180, 180] from the front face, pitch growing upwards.
  a.lookAt = function (panDeg, tiltDeg) {
    return until(function () { return a.drawn(); }).then(function () {
      a.turn(panDeg > 180 ? panDeg - 360 : panDeg, -tiltDeg);
      return frames(3);
    });
  };
  a.where = function (k, i) { return centre(a.element(a.spots(k)[i])); };
  a.arrive = function (from) {
    // Once there, the fade from the old scene runs to its end before the view is read.
    return until(function () { return a.scene() !== from && a.drawn(); })
      .then(function () { return new Promise(function (r) { setTimeout(r, a.fadeMs() + 300); }); })
      .then(function () { return until(function () { return a.drawn(); }); })
      .then(function () { return frames(2); })
      .then(function () { return { scene: a.scene(), view: a.view() }; });
  };
  window.tv = a;
})();
