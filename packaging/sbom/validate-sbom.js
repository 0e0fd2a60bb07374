// Validates a CycloneDX 1.6 JSON SBOM with the CycloneDX library's strict JSON validator.
// Its packages are pinned in packaging/sbom/package-lock.json, and installed beside this file by
// packaging/install-prerequisites (npm ci --prefix packaging/sbom):
//   node packaging/sbom/validate-sbom.js FILE.cdx.json
'use strict';
const fs = require('fs');
const { Validation } = require('@cyclonedx/cyclonedx-library');

const version = '1.6';

const file = process.argv[2];
if (!file) {
    console.error('usage: node packaging/sbom/validate-sbom.js FILE.cdx.json');
    process.exit(2);
}
const validator = new Validation.JsonStrictValidator(version);
validator.validate(fs.readFileSync(file, 'utf8')).then(
    (errors) => {
        if (errors === null) {
            console.log(`${file}: valid CycloneDX ${version}`);
        } else {
            console.error(`${file}: not valid CycloneDX ${version}:`);
            console.error(JSON.stringify(errors, null, 2));
            process.exitCode = 1;
        }
    },
    (error) => {
        console.error(`${file}: cannot be validated: ${error.message}`);
        process.exitCode = 1;
    });
