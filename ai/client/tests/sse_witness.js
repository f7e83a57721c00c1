// Reads an event stream's bytes from a file, decodes them as an event source does (UTF-8, one
// leading byte-order mark dropped, bad bytes as U+FFFD) and gives the text to eventsource-parser,
// whose package folder is the first argument. Prints the package's version, then every event and
// retry hint the package reports, one JSON object a line.
'use strict';
const fs = require('fs');
const path = require('path');

const [packageFolder, streamFile] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(path.join(packageFolder, 'package.json'), 'utf8'));
const {createParser} = require(path.join(packageFolder, 'dist', 'index.cjs'));

const outputs = [];
const parser = createParser({
  onEvent: (event) => outputs.push({id: event.id ?? null, event: event.event ?? null, data: event.data}),
  onRetry: (milliseconds) => outputs.push({retry: milliseconds}),
});
parser.feed(new TextDecoder('utf-8').decode(fs.readFileSync(streamFile)));
// The unfinished block at the end is left in the parser, as a closed stream leaves it.

console.log(JSON.stringify({version: manifest.version}));
for (const output of outputs) console.log(JSON.stringify(output));
