#!/usr/bin/env node
// Validates CycloneDX JSON documents with the format's own library, @cyclonedx/cyclonedx-library:
// against the format's JSON schema (its strict validator, with ajv), every licence
// expression against the SPDX licence list, and every package URL as the package URL
// library reads and writes it back.
//   check-sbom.js FILE.cdx.json...
// The library comes from the folder ORVANE_NPM_DIR names, by default build/npm, where
// scripts/ensure-deps.sh installs it (scripts/npm/package-lock.json). Prints "ok" or
// "FAIL" with the reasons for each document; exits 1 when any fails, 2 when the library
// cannot be loaded. Written for Node.js 18, Debian 12's.
'use strict'
const fs = require('fs')
const path = require('path')
const { createRequire } = require('module')

const folder = process.env.ORVANE_NPM_DIR || path.join(__dirname, '..', 'build', 'npm')
const fromFolder = createRequire(path.join(path.resolve(folder), 'package.json'))
let CDX, PackageURL
try {
  CDX = fromFolder('@cyclonedx/cyclonedx-library')
  PackageURL = fromFolder('packageurl-js').PackageURL
} catch (error) {
  console.error(`check-sbom: the CycloneDX library is not installed in ${folder} (scripts/ensure-deps.sh installs it): ${error.message}`)
  process.exit(2)
}
// The version of the format written and checked; the library names its versions so.
const FORMAT = CDX.Spec.Version.v1dot6

// Every licence expression and package URL in the document, wherever a component is.
function walk (value, found) {
  if (Array.isArray(value)) {
    value.forEach(item => walk(item, found))
  } else if (value !== null && typeof value === 'object') {
    if (typeof value.expression === 'string') found.expressions.push(value.expression)
    if (typeof value.purl === 'string') found.purls.push(value.purl)
    Object.values(value).forEach(item => walk(item, found))
  }
  return found
}

async function check (validator, file) {
  const problems = []
  let text, bom
  try {
    text = fs.readFileSync(file, 'utf8')
    bom = JSON.parse(text)
  } catch (error) {
    return [`not readable JSON: ${error.message}`]
  }
  if (bom.specVersion !== FORMAT) problems.push(`specVersion is ${JSON.stringify(bom.specVersion)}, expected "${FORMAT}"`)
  let errors
  try {
    errors = await validator.validate(text)
  } catch (error) {
    if (error instanceof CDX.Validation.MissingOptionalDependencyError) {
      console.error(`check-sbom: the library's JSON validator lacks what it needs (ajv, ajv-formats, ajv-formats-draft2019; scripts/ensure-deps.sh installs them): ${error.message}`)
      process.exit(2)
    }
    throw error
  }
  if (errors !== null) problems.push(`not valid against the CycloneDX ${FORMAT} JSON schema: ${JSON.stringify(errors)}`)
  const found = walk(bom, { expressions: [], purls: [] })
  for (const expression of found.expressions) {
    if (!CDX.SPDX.isValidSpdxLicenseExpression(expression)) problems.push(`not an SPDX licence expression: ${expression}`)
  }
  for (const purl of found.purls) {
    let again
    try {
      again = PackageURL.fromString(purl).toString()
    } catch (error) {
      again = `unreadable (${error.message})`
    }
    if (again !== purl) problems.push(`package URL ${purl} reads back as ${again}`)
  }
  return problems
}

async function main (files) {
  if (files.length === 0) {
    console.error('usage: check-sbom.js FILE.cdx.json...')
    process.exit(2)
  }
  const validator = new CDX.Validation.JsonStrictValidator(FORMAT)
  let failed = 0
  for (const file of files) {
    const problems = await check(validator, file)
    if (problems.length === 0) {
      console.log(`  ok    ${file}: valid CycloneDX ${FORMAT}`)
    } else {
      failed += 1
      problems.forEach(problem => console.log(`  FAIL  ${file}: ${problem}`))
    }
  }
  console.log(`check-sbom.js: ${failed} of ${files.length} document(s) failed (CycloneDX library ${require(fromFolder.resolve('@cyclonedx/cyclonedx-library/package.json')).version}, Node.js ${process.version})`)
  process.exit(failed ? 1 : 0)
}

main(process.argv.slice(2)).catch(error => {
  console.error(`check-sbom: ${error.stack || error}`)
  process.exit(2)
})
