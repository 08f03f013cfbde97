// Checks viewer files as a browser would meet them. Script files (".js") must compile and, run in
// an empty context, assign QuillmereViewerParams. Data files (".json") must parse after the literal
// prefix, and every string that begins with "function(" must compile as a function expression.
// In script files no behaviour may be left as a string: a string that begins with "function(" is
// a fault unless it is one of the user texts named on the command line after "--texts".
// Prints one line per fault; exits 1 when there is any.
'use strict';
const fs = require('fs');
const vm = require('vm');

const prefix = 'QuillmereViewerParams = ';
const faults = [];
const args = process.argv.slice(2);
const split = args.indexOf('--texts');
const files = split < 0 ? args : args.slice(0, split);
const textMembers = new Set(split < 0 ? [] : args.slice(split + 1));
const findQuotedFunctions = (file, value, key) => {
    if (typeof value === 'string') {
        if (value.startsWith('function(') && !textMembers.has(key))
            faults.push(file + ': member ' + key + ' holds a quoted function');
    } else if (value && typeof value === 'object') {
        for (const k of Object.keys(value)) findQuotedFunctions(file, value[k], Array.isArray(value) ? key : k);
    }
};
for (const file of files) {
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
            else
                findQuotedFunctions(file, context.QuillmereViewerParams.quillmereViewer, '');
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
