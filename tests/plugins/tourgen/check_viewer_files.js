// Checks viewer files as a browser would meet them. Script files (".js") must compile and, run in
// an empty context, assign QuillmereViewerParams. Data files (".json") must parse after the literal
// prefix, and every string that begins with "function(" must compile as a function expression.
// Prints one line per fault; exits 1 when there is any.
'use strict';
const fs = require('fs');
const vm = require('vm');

const prefix = 'QuillmereViewerParams = ';
const faults = [];
for (const file of process.argv.slice(2)) {
    const text = fs.readFileSync(file, 'utf8');
    if (!text.startsWith(prefix)) {
        faults.push(file + ': no prefix');
        continue;
    }
    if (file.endsWith('.js')) {
        try {
            const context = {};
            vm.runInNewContext(text, context, {filename: file});
            if (!context.QuillmereViewerParams || !context.QuillmereViewerParams.quillmereViewer)
                faults.push(file + ': assigns no viewer object');
        } catch (e) {
            faults.push(file + ': ' + e.message);
        }
        continue;
    }
    let data;
    try {
        data = JSON.parse(text.slice(prefix.length));
    } catch (e) {
        faults.push(file + ': ' + e.message);
        continue;
    }
    const walk = (value) => {
        if (typeof value === 'string') {
            if (value.startsWith('function(')) {
                try {
                    new Function('return (' + value + ')');
                } catch (e) {
                    faults.push(file + ': ' + e.message + ' in ' + value.slice(0, 80));
                }
            }
        } else if (value && typeof value === 'object') {
            for (const key of Object.keys(value)) walk(value[key]);
        }
    };
    walk(data);
}
if (faults.length) console.log(faults.join('\n'));
process.exit(faults.length ? 1 : 0);
