// Checks the viewer's pure helpers outside a browser: the link guard, file references and tile
// names. Loads the viewer script into an empty context; prints one line per fault, exits 1 on any.
'use strict';
const fs = require('fs');
const vm = require('vm');

const context = { window: {}, document: {}, navigator: {}, URL, console };
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), context, { filename: 'quilloViewer.js' });
const h = context.window.quilloViewer.internals;
const faults = [];
const expect = (what, got, want) => { if (got !== want) faults.push(what + ': got ' + JSON.stringify(got) + ', want ' + JSON.stringify(want)); };

const disk = 'file:///tours/Tour%20%231/page.html', web = 'http://127.0.0.1:8000/t/page.html';
// Links: only http(s), mail and pages beside this one, whatever case or white space hides a scheme.
for (const [href, base, want] of [
    ['https://example.org/a?b=1#c', disk, 'https://example.org/a?b=1#c'],
    ['mailto:someone@example.org', web, 'mailto:someone@example.org'],
    ['next.html', disk, 'file:///tours/Tour%20%231/next.html'],
    ['next.html', web, 'http://127.0.0.1:8000/t/next.html'],
    ['javascript:alert(1)', web, null],
    ['JavaScript:alert(1)', web, null],
    [' \tJaVaScRiPt:alert(1)', web, null],
    ['java\nscript:alert(1)', web, null],
    ['\u0000javascript:alert(1)', web, null],
    ['vbscript:msgbox(1)', web, null],
    ['data:text/html,<script>alert(1)</script>', web, null],
    ['file:///etc/passwd', web, null],
    ['ftp://example.org/', web, null],
    ['', web, null],
    [null, web, null],
]) expect('safeLink(' + JSON.stringify(href) + ')', h.safeLink(href, base), want);

// File names in the viewer files are names, not URLs: '#', '%', '&', '?' and spaces are part of them.
expect('fileUrl with marks', h.fileUrl('Tour #1 & 50% x?_tiles/Tour #1 & 50% x?_thumb.jpg', disk),
    'file:///tours/Tour%20%231/Tour%20%231%20%26%2050%25%20x%3F_tiles/Tour%20%231%20%26%2050%25%20x%3F_thumb.jpg');
expect('fileUrl keeps a full address', h.fileUrl('https://cdn.example.org/a b.jpg', disk), 'https://cdn.example.org/a b.jpg');
expect('fileUrl with a colon', h.fileUrl('c:d.jpg', web), 'http://127.0.0.1:8000/t/c%3Ad.jpg');

// Tile names: row and column plus the base index, padded to at least k + 1 digits, never cut.
expect('expandName padded', h.expandName('t_%000y_%0x.jpg', 0, 2, 1), 't_0001_03.jpg');
expect('expandName wider than the pattern', h.expandName('t_%0y_%0x.jpg', 99, 100, 1), 't_100_101.jpg');
expect('expandName unpadded', h.expandName('t_%y_%x.jpg', 4, 9, 1), 't_5_10.jpg');

// Skin strings: commands with colours that hold commas and parentheses.
const cmds = h.parseSkin('shadow(3,0,0,rgba(0,0,0,1));copy(defaultSkin,0,0,64,64,5,2,24,24,#444);dim(-10px,-10px,48px,48px,48,48)');
expect('parseSkin commands', cmds.map(c => c.name + ':' + c.args.length).join(' '), 'shadow:4 copy:10 dim:6');
expect('parseSkin colour', cmds[0].args[3], 'rgba(0,0,0,1)');

// Scene links: a page beside this one, with the view on arrival as its fragment; nothing else.
for (const [href, want] of [
    ['kueche.html', '{"name":"kueche","view":{}}'],
    [' K%C3%BCche.htm#pan=90&tilt=-5&hfov=70&x=1', '{"name":"Küche","view":{"pan":90,"tilt":-5,"fov":70}}'],
    ['kueche.html#pan=abc', '{"name":"kueche","view":{}}'],
    ['https://example.org/kueche.html', 'null'],
    ['sub/kueche.html', 'null'],
    ['kueche.html?x=1', 'null'],
    ['javascript:kueche.html', 'null'],
    ['kueche.js', 'null'],
]) expect('sceneOfLink(' + JSON.stringify(href) + ')', JSON.stringify(h.sceneOfLink(href)), want);

for (const f of faults) console.log(f);
process.exit(faults.length ? 1 : 0);
