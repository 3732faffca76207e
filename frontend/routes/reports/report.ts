// The reports page's rules: the choices it offers, the report it builds itself
// when the engine cannot make one, what the view reads of a report, and the
// exported file's name and text.
import type { ComplianceReport, EngineAnswer } from '$lib/engine/client';
import { formatCount } from '$lib/format';
import { isRecord, lengthOf, numberOf, textOf } from '$lib/peer-data';

export const FRAMEWORKS = [
	{ value: 'general', label: 'General' },
	{ value: 'gdpr', label: 'GDPR' },
	{ value: 'hipaa', label: 'HIPAA' },
	{ value: 'sox', label: 'SOX' },
	{ value: 'eu_ai_act', label: 'EU AI Act' }
] as const;

export const PERIODS = [7, 30, 90, 365] as const;

export const DEFAULT_FRAMEWORK = 'general';
export const DEFAULT_PERIOD_DAYS = 30;
export const DEFAULT_ENCRYPTION = 'AES-256-GCM';
export const GENERATE_FAILED = 'Failed to generate report';

/** The word before " Report" in the view's heading. */
export function headingWord(framework: string): string {
	return framework === 'general' ? 'General' : framework.toUpperCase();
}

/**
 * The report made from the engine's status and receipt list, members in the
 * order the exported file shows them.
 */
export function localReport(
	framework: string,
	periodDays: number,
	status: unknown,
	receipts: EngineAnswer,
	now: Date
): ComplianceReport {
	const record = isRecord(status) ? status : {};
	const memory = isRecord(record.memory) ? record.memory : {};
	const audit = isRecord(record.audit) ? record.audit : {};
	const encryption = isRecord(record.encryption) ? record.encryption : {};
	const receiptData = receipts.success === true && isRecord(receipts.data) ? receipts.data : {};
	return {
		framework,
		period_days: periodDays,
		generated_at: now.toISOString(),
		summary: {
			total_memories: numberOf(memory.episodic) + numberOf(memory.semantic) + numberOf(memory.working),
			chain_length: numberOf(audit.chain_length),
			chain_valid: audit.chain_valid === true,
			encryption: textOf(encryption.mode) || DEFAULT_ENCRYPTION,
			pii_detection: true,
			total_receipts: lengthOf(receiptData.receipts)
		}
	};
}

export interface ReportView {
	generatedAt: string | Date;
	totalMemories: string;
	auditReceipts: string;
	chainValid: boolean;
	encryption: string;
}

/** What the view shows of a report, whatever shape the engine gave it. */
export function reportView(report: unknown, now: Date): ReportView {
	const record = isRecord(report) ? report : {};
	const summary = isRecord(record.summary) ? record.summary : {};
	return {
		generatedAt: textOf(record.generated_at) || now,
		totalMemories: formatCount(numberOf(summary.total_memories)),
		auditReceipts: formatCount(numberOf(summary.chain_length)),
		chainValid: summary.chain_valid === true,
		encryption: textOf(summary.encryption) || DEFAULT_ENCRYPTION
	};
}

/** korvane-report-<framework>-<today in UTC>.json */
export function reportFileName(framework: string, now: Date): string {
	return `korvane-report-${framework}-${now.toISOString().slice(0, 10)}.json`;
}

/** The file's text: the report as it stands, two-space indented, no final newline. */
export function reportText(report: unknown): string {
	return JSON.stringify(report, null, 2);
}
